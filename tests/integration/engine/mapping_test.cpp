// How liblinphone's states and levels become the engine's: the choices that
// decide what the control sees.
#include <gtest/gtest.h>

#include "rtc/linphone/mapping.h"

namespace qen::lin {
namespace {

// Runs the steps through MapRegistration with one shared track, as the client does, and lists the
// states the host would be told.
std::vector<int> Feed(std::initializer_list<std::pair<LinphoneRegistrationState, int>> steps, bool unregisterAfter = false) {
  RegistrationTrack t;
  std::vector<int> out;
  for (auto [state, code] : steps) {
    if (auto r = MapRegistration(state, code, t)) {
      // The track only learns a state when it is reported, so later steps are judged against what
      // the host was last told.
      t.reported = *r;
      out.push_back(*r);
    }
  }
  (void)unregisterAfter;
  return out;
}

// The step sequences are fed through Feed and compared with what the host should be told.
TEST(RegistrationMapping, FollowsWhatTheHostWasTold) {
  const struct {
    const char* name;
    std::initializer_list<std::pair<LinphoneRegistrationState, int>> steps;
    std::vector<int> expected;
  } cases[] = {
      {"ok, refreshes silent", {{LinphoneRegistrationProgress, 0}, {LinphoneRegistrationOk, 200},
                                {LinphoneRegistrationProgress, 0}, {LinphoneRegistrationOk, 200}},
       {RTCRS_REGISTERING, RTCRS_REGISTERED}},
      {"wrong password", {{LinphoneRegistrationProgress, 0}, {LinphoneRegistrationFailed, 403}},
       {RTCRS_REGISTERING, RTCRS_REJECTED}},
      {"challenge without credentials", {{LinphoneRegistrationProgress, 0}, {LinphoneRegistrationFailed, 401}},
       {RTCRS_REGISTERING, RTCRS_REJECTED}},
      {"no registrar", {{LinphoneRegistrationProgress, 0}, {LinphoneRegistrationFailed, 408}},
       {RTCRS_REGISTERING, RTCRS_ERROR}},
      {"refresh refused", {{LinphoneRegistrationProgress, 0}, {LinphoneRegistrationOk, 200},
                           {LinphoneRegistrationProgress, 0}, {LinphoneRegistrationFailed, 403}},
       {RTCRS_REGISTERING, RTCRS_REGISTERED, RTCRS_LOGGED_OFF}},
      {"cleared by the server", {{LinphoneRegistrationOk, 200}, {LinphoneRegistrationCleared, 0}},
       {RTCRS_REGISTERED, RTCRS_LOGGED_OFF}},
  };
  // The case name labels any mismatch.
  for (auto& c : cases) EXPECT_EQ(Feed(c.steps), c.expected) << c.name;
}

TEST(RegistrationMapping, OurOwnUnregistrationEndsNotRegistered) {
  // The track starts as if the host had been told UNREGISTERING, with its second field set.
  RegistrationTrack t{RTCRS_UNREGISTERING, true};
  EXPECT_FALSE(MapRegistration(LinphoneRegistrationProgress, 0, t));
  EXPECT_FALSE(MapRegistration(LinphoneRegistrationOk, 200, t));
  // Both Cleared and a 408 failure end as NOT_REGISTERED, so an unregistration that times out
  // still finishes.
  EXPECT_EQ(MapRegistration(LinphoneRegistrationCleared, 200, t), RTCRS_NOT_REGISTERED);
  EXPECT_EQ(MapRegistration(LinphoneRegistrationFailed, 408, t), RTCRS_NOT_REGISTERED);
}

// Runs call states through the reporter as the client does and lists what the host sees.
std::vector<std::pair<int, std::string>> Report(std::initializer_list<LinphoneCallState> states, int code = 0,
                                                const std::string& phrase = "") {
  std::optional<RTC_SESSION_STATE> cur;
  std::optional<std::string> text;
  std::vector<std::pair<int, std::string>> out;
  for (auto s : states) {
    if (auto r = ReportForCallState(s, cur, text, code, phrase)) {
      cur = r->state;
      text = r->text;
      out.emplace_back(r->state, r->text.value_or("-"));
    }
  }
  return out;
}

TEST(CallStateMapping, EachChangeOnceWithItsText) {
  using V = std::vector<std::pair<int, std::string>>;
  // Progress repeats INPROGRESS with the same text and is dropped, while Ringing and EarlyMedia
  // report INPROGRESS again because the text changes; StreamsRunning after Connected adds nothing.
  EXPECT_EQ(Report({LinphoneCallStateOutgoingInit, LinphoneCallStateOutgoingProgress, LinphoneCallStateOutgoingRinging,
                    LinphoneCallStateOutgoingEarlyMedia, LinphoneCallStateConnected, LinphoneCallStateStreamsRunning}),
            (V{{RTCSS_INPROGRESS, "-"}, {RTCSS_INPROGRESS, "Ringing"}, {RTCSS_INPROGRESS, "Session Progress"},
               {RTCSS_CONNECTED, "-"}}));
  // Pausing and Resuming report nothing; only Paused and the return to StreamsRunning are heard.
  EXPECT_EQ(Report({LinphoneCallStateStreamsRunning, LinphoneCallStatePausing, LinphoneCallStatePaused,
                    LinphoneCallStateResuming, LinphoneCallStateStreamsRunning}),
            (V{{RTCSS_CONNECTED, "-"}, {RTCSS_HOLD, "-"}, {RTCSS_CONNECTED, "-"}}));
  EXPECT_EQ(Report({LinphoneCallStateStreamsRunning, LinphoneCallStatePausedByRemote, LinphoneCallStateStreamsRunning}),
            (V{{RTCSS_CONNECTED, "-"}}))
      << "a hold by the far end keeps the call connected";
  // Early media on an offered call is not reported; Referred becomes REFER.
  EXPECT_EQ(Report({LinphoneCallStateIncomingReceived, LinphoneCallStateIncomingEarlyMedia, LinphoneCallStateReferred}),
            (V{{RTCSS_INCOMING, "-"}, {RTCSS_REFER, "-"}}));
  // The failure reports the phrase once, at Error; End and Released after it add nothing.
  EXPECT_EQ(Report({LinphoneCallStateOutgoingInit, LinphoneCallStateError, LinphoneCallStateEnd,
                    LinphoneCallStateReleased}, 486, "Busy Here"),
            (V{{RTCSS_INPROGRESS, "-"}, {RTCSS_DISCONNECTED, "Busy Here"}}));
  // A 200 ending reports DISCONNECTED with no text.
  EXPECT_EQ(Report({LinphoneCallStateStreamsRunning, LinphoneCallStateEnd}, 200, "OK"),
            (V{{RTCSS_CONNECTED, "-"}, {RTCSS_DISCONNECTED, "-"}}))
      << "a normal hang-up carries no failure text";
}

TEST(TerminateMapping, OfferedCallsGetTheAnswerAUserExpects) {
  const struct {
    RTC_TERMINATE_REASON reason;
    int code;
  } cases[] = {{RTCTR_NORMAL, 603}, {RTCTR_REJECT, 603}, {RTCTR_BUSY, 486}, {RTCTR_DND, 480},
               {RTCTR_TIMEOUT, 480}, {RTCTR_SHUTDOWN, 480}, {RTCTR_NOT_SUPPORTED, 488}};
  for (auto& c : cases) EXPECT_EQ(DeclineFor(c.reason).code, c.code) << "reason " << c.reason;
}

TEST(LevelMapping, VolumesGainsAndMeters) {
  // The unity volume maps to a gain of 0 dB.
  EXPECT_FLOAT_EQ(VolumeToGainDb(kVolumeUnity), 0.0f);
  // 6.02 dB is an amplitude ratio of two, so the maximum volume is expected to double the unity
  // gain.
  EXPECT_NEAR(VolumeToGainDb(kVolumeMax), 6.02f, 0.01f);
  EXPECT_LT(VolumeToGainDb(16384), 0.0f);
  // Zero volume maps exactly to the silence level, not to a finite gain.
  EXPECT_EQ(VolumeToGainDb(0), kSilenceDb);
  // The checked points fit a straight line from -60 dB (0) to 0 dB (100), e.g. -30 dB gives 50,
  // clamped at both ends.
  EXPECT_EQ(LevelFromDb(-120.0f), 0);
  EXPECT_EQ(LevelFromDb(-60.0f), 0);
  EXPECT_EQ(LevelFromDb(-30.0f), 50);
  EXPECT_EQ(LevelFromDb(0.0f), 100);
  EXPECT_EQ(LevelFromDb(3.0f), 100);
  // Call quality is clamped to 0 at -1 and to 100 at 5.
  EXPECT_EQ(NetworkQualityFromCallQuality(-1.0f), 0);
  EXPECT_EQ(NetworkQualityFromCallQuality(5.0f), 100);
}

TEST(DtmfMapping, EveryToneHasItsCharacter) {
  std::string sent;
  // Walks the tones in enum order from RTC_DTMF_0 through RTC_DTMF_FLASH, 17 values in all.
  for (int t = RTC_DTMF_0; t <= RTC_DTMF_FLASH; ++t) sent += DtmfChar(static_cast<RTC_DTMF>(t));
  EXPECT_EQ(sent, "0123456789*#ABCD!");
  // The raw value 17 is expected to map to the zero character.
  EXPECT_EQ(DtmfChar(static_cast<RTC_DTMF>(17)), 0);
}

}  // namespace
}  // namespace qen::lin
