// The control's call timers (window timers on the control's window) and its sounds.
#pragma once
#include <cstdint>
#include <string>

#include "platform/datetime.h"

class CQENPhoneOCXCtrl;

namespace qen {

inline constexpr uint32_t kRecordingWatchdogTimer = 32924;  // 1000 ms
inline constexpr uint32_t kRingTimer = 33068;               // ring period x 1000 ms, beep x 2000 ms
inline constexpr uint32_t kRingbackTimer = 33069;           // ring period x 1000 ms
inline constexpr uint32_t kLineTickTimer = 33070;           // 1000 ms
inline constexpr uint32_t kReloginTimer = 33071;            // 5000 ms

inline constexpr const char* kWaitingRingFile = "Waiting_Ring.wav";

// Error codes of PlayWaveFile.
inline constexpr int kWaveNoPlayer = 1;      // the control has no wave player
inline constexpr int kWavePlayFailed = 2;    // the file could not be opened or played

// Plays "<module dir>/Sounds/<fileName>" once, after closing whatever the
// control was playing; 0 or one of the codes above.
int PlayWaveFile(CQENPhoneOCXCtrl* ctrl, const std::string& fileName);

// The control's "now"; an invalid date-time when there is no control or clock.
DateTime ControlNow();

}  // namespace qen
