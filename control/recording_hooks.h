// The recording steps that call handling and the recording watchdog trigger.
// The PBX recording feature implements this; the control works without one.
#pragma once
#include <cstdint>

namespace qen {

class ICallRecording {
 public:
  virtual ~ICallRecording() = default;
  // Stops the recording of the call on the line. abort: the PBX did not answer
  // in time (watchdog); otherwise the call ended and the file is to be kept.
  // Clears the line's recording and waiting flags and releases the PBX manager
  // connection when no line needs it any more.
  virtual void StopRecording(int32_t line, bool abort) = 0;
};

}  // namespace qen
