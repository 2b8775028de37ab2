#include "control/exports/default_environment.h"

#include <memory>

#include "control/cdr_events.h"
#include "history/call_history_db.h"
#include "platform/message_loop.h"
#ifdef QEN_HAVE_LINPHONE
#include "rtc/linphone/linphone_engine.h"
#endif

namespace qen {

ControlEnvironment DefaultEnvironment() {
  // One set per process: the module hosts one control at a time.
  static EpollMessageLoop loop;
  static SystemClock clock;
  static RecordingWavePlayer silentPlayer;  // used only when no engine can play sounds
#ifdef QEN_HAVE_LINPHONE
  static std::unique_ptr<IEngineFactory> engine = CreateLinphoneEngineFactory();
  static std::unique_ptr<IWavePlayer> player = engine ? CreateLinphoneWavePlayer(*engine) : nullptr;
#endif
  UseUserTimeLocale();
  ControlEnvironment env;
  env.loop = &loop;
  env.clock = &clock;
#ifdef QEN_HAVE_LINPHONE
  env.engineFactory = engine.get();
  env.wavePlayer = player ? player.get() : &silentPlayer;
#else
  env.wavePlayer = &silentPlayer;
#endif
  env.historyFactory = [] { return std::unique_ptr<ICallHistory>(new CCallHistoryDb(clock, ControlCdrEvents())); };
  return env;
}

}  // namespace qen
