// Everything the control reaches outside itself, so tests can replace each piece.
#pragma once
#include <functional>
#include <memory>

#include "platform/datetime.h"
#include "platform/message_loop.h"
#include "platform/wave_player.h"
#include "rtc/rtc.h"

namespace qen {
class ICallHistory;
class ICallRecording;

struct ControlEnvironment {
  IMessageLoop* loop = nullptr;          // the control's window: timers, posted work, sockets
  IClock* clock = nullptr;               // "now"
  IEngineFactory* engineFactory = nullptr;  // creates the engine client; null: no engine here
  IWavePlayer* wavePlayer = nullptr;     // the call-waiting beep
  // Makes the call history store; null: the control has none.
  std::function<std::unique_ptr<ICallHistory>()> historyFactory;
  ICallRecording* recording = nullptr;   // the PBX recording steps; null: no recording
};

}  // namespace qen
