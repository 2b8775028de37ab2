// How liblinphone's states, reasons and levels translate to the rtc/ ones.
// Pure functions, so the choices can be checked without a running core.
#pragma once
#include <linphone/core.h>

#include <cstdint>
#include <optional>
#include <string>

#include "rtc/rtc.h"

namespace qen::lin {

// ---- registration ----------------------------------------------------------
// What the host has been told about a profile so far.
struct RegistrationTrack {
  std::optional<RTC_REGISTRATION_STATE> reported;
  bool unregistering = false;  // DisableProfile asked for the unregistration
};

// The state to report for a registration change, or nothing when the host
// already knows (refreshes, duplicates, progress of our own unregistration).
std::optional<RTC_REGISTRATION_STATE> MapRegistration(LinphoneRegistrationState state, int sipCode,
                                                      const RegistrationTrack& track);

// ---- sessions --------------------------------------------------------------
struct SessionStateReport {
  RTC_SESSION_STATE state;
  int32_t code = 0;
  std::optional<std::string> text;  // absent: RTC_E_STATUS_INFO_NOT_AVAILABLE
};

// The session state a call state stands for; nothing for the states the host
// does not see (pausing, updates, remote hold, release).
std::optional<RTC_SESSION_STATE> MapCallState(LinphoneCallState state);

// The report for a call state change, or nothing when it would repeat what
// the host was last told. errorCode/errorPhrase come from the call's error info.
std::optional<SessionStateReport> ReportForCallState(LinphoneCallState state,
                                                     std::optional<RTC_SESSION_STATE> current,
                                                     const std::optional<std::string>& currentText,
                                                     int errorCode, const std::string& errorPhrase);

// ---- terminate -------------------------------------------------------------
struct DeclineAnswer {
  LinphoneReason reason;
  int code;
  const char* phrase;
};

// The final answer that refuses an offered (unanswered incoming) call.
DeclineAnswer DeclineFor(RTC_TERMINATE_REASON reason);

// ---- media levels ----------------------------------------------------------
constexpr int32_t kVolumeMax = 65535;
constexpr int32_t kVolumeUnity = 32768;  // 0 dB
constexpr float kSilenceDb = -120.0f;

// A volume 0..65535 as a gain in dB: 32768 is 0 dB, 65535 about +6 dB, 0 silence.
float VolumeToGainDb(int32_t volume);
// A measured level in dB (floor -120) on the 0..100 meter scale (-60 dB and below read 0).
int32_t LevelFromDb(float db);
// Call quality 0..5 (liblinphone; -1 unknown) as a network quality 0..100.
int32_t NetworkQualityFromCallQuality(float quality);

// ---- DTMF ------------------------------------------------------------------
// The character liblinphone sends for a tone; 0 for a tone it cannot send.
char DtmfChar(RTC_DTMF tone);

}  // namespace qen::lin
