/*
 * Translates liblinphone registration states, call states, decline reasons, audio levels and DTMF
 * tones into rtc values. The registration and session mappers compare each change with what the
 * host was last told: a RegistrationTrack, or the current session state and text. They return
 * nothing when the change adds no news, so a caller emits an event only when a value comes back.
 * The remaining functions are stateless conversions with fixed tables or formulas.
 */
#include "rtc/linphone/mapping.h"

#include <algorithm>
#include <cmath>

namespace qen::lin {

// Worked cases: Failed with 403 while REGISTERING gives REJECTED, Failed with 503 gives ERROR, and
// Failed while REGISTERED gives LOGGED_OFF whatever the code.
std::optional<RTC_REGISTRATION_STATE> MapRegistration(LinphoneRegistrationState state, int sipCode,
                                                      const RegistrationTrack& track) {
  const auto was = track.reported;
  std::optional<RTC_REGISTRATION_STATE> next;
  switch (state) {
    case LinphoneRegistrationProgress:
      // Refreshes and our own unregistration also pass through "progress".
      if (track.unregistering || was == RTCRS_REGISTERED) return std::nullopt;
      next = RTCRS_REGISTERING;
      break;
    case LinphoneRegistrationOk:
      if (track.unregistering) return std::nullopt;
      next = RTCRS_REGISTERED;
      break;
    // Cleared with nothing reported yet leaves next empty, so nothing is reported.
    case LinphoneRegistrationCleared:
      if (track.unregistering) {
        next = RTCRS_NOT_REGISTERED;
      } else if (was == RTCRS_REGISTERED) {
        next = RTCRS_LOGGED_OFF;  // the registrar ended it, not us
      } else if (was == RTCRS_REGISTERING) {
        next = RTCRS_NOT_REGISTERED;
      }
      break;
    case LinphoneRegistrationFailed:
      if (track.unregistering) {
        next = RTCRS_NOT_REGISTERED;  // gone either way
      } else if (was == RTCRS_REGISTERED) {
        next = RTCRS_LOGGED_OFF;  // a refresh was refused or went unanswered
      } else if (sipCode == 401 || sipCode == 403 || sipCode == 407) {
        next = RTCRS_REJECTED;
      } else {
        next = RTCRS_ERROR;
      }
      break;
    // Any other library state, such as None, yields nothing.
    default:
      break;
  }
  // The final check drops repeats: a second Ok while was is REGISTERED returns nothing.
  if (!next || next == was) return std::nullopt;
  return next;
}

std::optional<RTC_SESSION_STATE> MapCallState(LinphoneCallState state) {
  switch (state) {
    case LinphoneCallStateIncomingReceived:
    case LinphoneCallStatePushIncomingReceived:
    case LinphoneCallStateIncomingEarlyMedia:
      return RTCSS_INCOMING;
    case LinphoneCallStateOutgoingInit:
    case LinphoneCallStateOutgoingProgress:
    case LinphoneCallStateOutgoingRinging:
    case LinphoneCallStateOutgoingEarlyMedia:
      return RTCSS_INPROGRESS;
    case LinphoneCallStateConnected:
    case LinphoneCallStateStreamsRunning:
      return RTCSS_CONNECTED;
    case LinphoneCallStatePaused:
      return RTCSS_HOLD;  // only a hold we asked for: remote hold keeps the call connected
    case LinphoneCallStateReferred:
      return RTCSS_REFER;
    case LinphoneCallStateError:
    case LinphoneCallStateEnd:
      return RTCSS_DISCONNECTED;
    default:
      return std::nullopt;
  }
}

// Example: OutgoingProgress gives INPROGRESS with code 0 and no text. OutgoingRinging then gives
// 180 "Ringing", which is reported because its text differs. Connected followed by StreamsRunning
// maps to CONNECTED twice, so the second is suppressed.
std::optional<SessionStateReport> ReportForCallState(LinphoneCallState state,
                                                     std::optional<RTC_SESSION_STATE> current,
                                                     const std::optional<std::string>& currentText,
                                                     int errorCode, const std::string& errorPhrase) {
  auto mapped = MapCallState(state);
  if (!mapped) return std::nullopt;
  SessionStateReport r{*mapped, 0, std::nullopt};
  switch (*mapped) {
    case RTCSS_INPROGRESS:
      if (state == LinphoneCallStateOutgoingRinging) {
        r.code = 180;
        r.text = "Ringing";
      } else if (state == LinphoneCallStateOutgoingEarlyMedia) {
        r.code = 183;
        r.text = "Session Progress";
      }
      break;
    case RTCSS_CONNECTED:
      r.code = 200;
      break;
    case RTCSS_DISCONNECTED:
      // A code below 300, such as 0 on a normal hang-up, leaves code 0 and no text, so the host's
      // status text reads as not available.
      if (errorCode >= 300) {
        r.code = errorCode;
        if (!errorPhrase.empty()) r.text = errorPhrase;
      }
      break;
    default:
      break;
  }
  if (current == r.state) {
    // A new progress text ("Ringing" after "Trying") is news; anything else repeats.
    if (r.state != RTCSS_INPROGRESS || currentText == r.text || !r.text) return std::nullopt;
  }
  return r;
}

// Any reason not listed falls through to 603 Decline, as NORMAL and REJECT do.
DeclineAnswer DeclineFor(RTC_TERMINATE_REASON reason) {
  switch (reason) {
    case RTCTR_BUSY:
      return {LinphoneReasonBusy, 486, "Busy Here"};
    case RTCTR_DND:  // RFC 3261 names "do not disturb" under 480
    case RTCTR_TIMEOUT:
    case RTCTR_SHUTDOWN:
      return {LinphoneReasonTemporarilyUnavailable, 480, "Temporarily Unavailable"};
    case RTCTR_NOT_SUPPORTED:
      return {LinphoneReasonNotAcceptable, 488, "Not Acceptable Here"};
    case RTCTR_INSUFFICIENT_SECURITY_LEVEL:
      return {LinphoneReasonNotAcceptable, 606, "Not Acceptable"};
    case RTCTR_NORMAL:
    case RTCTR_REJECT:
    default:
      return {LinphoneReasonDeclined, 603, "Decline"};
  }
}

// Worked: 32768 gives log10(1) = 0 dB, 16384 about -6.02 dB, 65535 about +6.02 dB, and 0 or any
// negative volume gives -120 dB.
float VolumeToGainDb(int32_t volume) {
  if (volume <= 0) return kSilenceDb;
  return 20.0f * std::log10(static_cast<float>(volume) / kVolumeUnity);
}

int32_t LevelFromDb(float db) {
  // The negated comparison also catches NaN, because every comparison with NaN is false.
  if (!(db > -60.0f)) return 0;  // also NaN
  if (db >= 0.0f) return 100;
  // Linear over -60..0 dB: -30 dB gives 30*100/60 = 50, and -59.9 dB rounds to 0.
  return static_cast<int32_t>(std::lround((db + 60.0f) * 100.0f / 60.0f));
}

int32_t NetworkQualityFromCallQuality(float quality) {
  // The unknown value -1 and NaN read 0. Otherwise 3.2 gives 64 and 5 gives 100, and the clamp
  // caps anything above 5 at 100.
  if (!(quality >= 0.0f)) return 0;
  return std::clamp(static_cast<int32_t>(std::lround(quality * 20.0f)), 0, 100);
}

// Digit tones become '0' plus the tone's value; star, pound, A to D and flash come from the
// switch, and any other tone yields 0.
char DtmfChar(RTC_DTMF tone) {
  if (tone >= RTC_DTMF_0 && tone <= RTC_DTMF_9) return static_cast<char>('0' + tone);
  switch (tone) {
    case RTC_DTMF_STAR: return '*';
    case RTC_DTMF_POUND: return '#';
    case RTC_DTMF_A: return 'A';
    case RTC_DTMF_B: return 'B';
    case RTC_DTMF_C: return 'C';
    case RTC_DTMF_D: return 'D';
    case RTC_DTMF_FLASH: return '!';  // RFC 4733 event 16
    default: return 0;
  }
}

}  // namespace qen::lin
