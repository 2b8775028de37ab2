// The real engine: the rtc/ interfaces on liblinphone, pumped on the control's
// message loop so that every engine event arrives on the loop's thread.
#pragma once
#include <memory>
#include <string>

#include "platform/wave_player.h"
#include "rtc/rtc.h"

namespace qen {

struct LinphoneEngineOptions {
  // Local address SIP and RTP bind to; empty: every interface.
  std::string bindAddress;
  // Local SIP port for UDP and TCP; 0: a free port chosen by the system.
  int sipPort = 0;
  // Use the silent "Null" sound card even when a real one exists.
  bool nullAudio = false;
  // Send DTMF as SIP INFO instead of RFC 2833 telephone events.
  bool dtmfByInfo = false;
  // Folder holding Ring.wav, Ringback.wav and Message.wav; empty: found at run time.
  std::string soundsDir;
  // Copy liblinphone's own log to stderr (diagnosis only).
  bool libraryLog = false;

  // QENSIP_SIP_BIND, QENSIP_SIP_PORT, QENSIP_AUDIO=null, QENSIP_DTMF=info,
  // QENSIP_SOUNDS_DIR, QENSIP_LINPHONE_LOG=1.
  static LinphoneEngineOptions FromEnvironment();
};

// The control's default engine factory; options come from the environment.
std::unique_ptr<IEngineFactory> CreateLinphoneEngineFactory();
std::unique_ptr<IEngineFactory> CreateLinphoneEngineFactory(const LinphoneEngineOptions& options);

// A wave player that plays through the engine's audio output: through the
// newest running client the factory made (Play fails while there is none), or
// through one given client (kept alive; Play fails once it is shut down).
// Null for a factory or client of another engine.
std::unique_ptr<IWavePlayer> CreateLinphoneWavePlayer(IEngineFactory& factory);
std::unique_ptr<IWavePlayer> CreateLinphoneWavePlayer(IRTCClient* client);

// The local SIP port a client made by this engine listens on (UDP), 0 if none.
int LinphoneClientSipPort(IRTCClient* client);

}  // namespace qen
