// The event dispatcher, the small handlers and the media settings.
#include <gmock/gmock.h>

#include "tests/support/control_fixture.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture for every test in this file. It starts the engine through the shared control fixture and
// then empties the event recorder, the log and the fake engine's call list. Each test therefore
// sees only what its own actions produce, with none of the start-up traffic.
class DispatchTest : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    // A fatal assertion in SetUp stops the set-up, and Google Test then skips the test body, so no
    // test runs against an engine that failed to start.
    ASSERT_TRUE(Initialize());
    events->Clear();
    ClearLog();
    engine.ClearCalls();
  }
};

// ---- intensity ------------------------------------------------------------------------

struct IntensityCase {
  // Only the speaker and the microphone fire an event; the last case casts the value 2 and expects
  // nothing at all.
  RTC_AUDIO_DEVICE direction;
  // The raw level and the bounds it is scaled between; the level is not required to lie inside
  // them.
  int32_t level, min, max;
  const char* fired;  // "" for none
};

class IntensityTest : public DispatchTest, public ::testing::WithParamInterface<IntensityCase> {};

TEST_P(IntensityTest, ScalesTheLevelToTenSteps) {
  const IntensityCase& c = GetParam();
  // The fake engine delivers a complete intensity event, so the real handler reads all four values
  // from it.
  engine.EmitIntensity(c.direction, c.level, c.min, c.max);
  if (*c.fired)
    EXPECT_THAT(events->Texts(), ElementsAre(c.fired));
  else
    EXPECT_THAT(events->Texts(), IsEmpty());
  EXPECT_THAT(LogEntries(), IsEmpty()) << "this handler has no success line";
}

INSTANTIATE_TEST_SUITE_P(
    Levels, IntensityTest,
    ::testing::Values(IntensityCase{RTCAD_SPEAKER, 55, 0, 100, "SpeakerIntensityLevelChange(5)"},
                      IntensityCase{RTCAD_MICROPHONE, 55, 0, 100, "MicrophoneIntensityLevelChange(5)"},
                      IntensityCase{RTCAD_SPEAKER, 99, 0, 100, "SpeakerIntensityLevelChange(9)"},  // truncated
                      IntensityCase{RTCAD_SPEAKER, -5, -10, 10, "SpeakerIntensityLevelChange(2)"},
                      IntensityCase{RTCAD_MICROPHONE, 0, 10, 20, "MicrophoneIntensityLevelChange(-10)"},
                      IntensityCase{RTCAD_SPEAKER, 7, 7, 7, "SpeakerIntensityLevelChange(0)"},  // equal bounds
                      IntensityCase{RTCAD_SPEAKER, INT32_MAX, INT32_MIN, INT32_MAX, "SpeakerIntensityLevelChange(10)"},
                      IntensityCase{static_cast<RTC_AUDIO_DEVICE>(2), 55, 0, 100, ""}));

// ---- video on media events ----------------------------------------------------------------

struct VideoCase {
  // Used as the generated test name by the instantiation below.
  const char* name;
  int32_t mediaType;
  RTC_MEDIA_EVENT_TYPE eventType;
  // The media types the fake client reports it can handle; a start shows a window only when its
  // video type is among them.
  int32_t capabilities;
  bool shown;  // the line's flag for that window afterwards (m_bLocalVideo / m_bRemoteVideo)
};

class VideoTest : public DispatchTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoTest, ShowsTheEngineWindowInTheHostWindow) {
  const VideoCase& c = GetParam();
  // Host window handles for preview and receive; the rects registered for them set the size the
  // engine window must get, 160x120 for preview and 640x480 for receive.
  theApp.m_hLocalVideoWnd = 1001;
  theApp.m_hRemoteVideoWnd = 2002;
  site.rects[1001] = {0, 0, 160, 120};
  site.rects[2002] = {0, 0, 640, 480};
  engine.Client().mediaCapabilities = c.capabilities;
  PutCall(0, RTCSS_CONNECTED);
  // Start from the opposite of what a start or a stop should leave.
  const uint8_t before = c.eventType == RTCMET_STARTED ? 0 : 1;
  Line(0)->m_bLocalVideo = Line(0)->m_bRemoteVideo = before;

  engine.EmitMedia(c.mediaType, c.eventType, RTCMER_NORMAL);

  // Only the flag for the event's own video direction may change; the other flag, and both flags
  // for an audio event, must keep the starting value.
  const bool preview = c.mediaType == RTCMT_VIDEO_SEND, receive = c.mediaType == RTCMT_VIDEO_RECEIVE;
  EXPECT_EQ(Line(0)->m_bLocalVideo, preview ? uint8_t(c.shown) : before);
  EXPECT_EQ(Line(0)->m_bRemoteVideo, receive ? uint8_t(c.shown) : before);
  if (c.shown) {
    auto& w = engine.VideoWindow(preview ? RTCVD_PREVIEW : RTCVD_RECEIVE);
    // The style is checked as a fixed value, while owner, size and visibility come from the host
    // window for that direction.
    EXPECT_EQ(w.style, 0x46000000);
    EXPECT_EQ(w.owner, preview ? 1001 : 2002);
    EXPECT_EQ(w.width, preview ? 160 : 640);
    EXPECT_EQ(w.height, preview ? 120 : 480);
    EXPECT_EQ(w.visible, 1);
  }
  // A window not shown is left as it is: not hidden, not moved.
  EXPECT_EQ(engine.CallsTo("put_WindowStyle").size(), c.shown ? 1u : 0u);
  EXPECT_EQ(engine.CallsTo("put_Visible").size(), c.shown ? 1u : 0u);
  // The success line is written whether or not a window was shown.
  EXPECT_TRUE(LogHas("HandleMediaEvent succeeded"));
}

// Masks built with bitwise OR; kAudioOnly holds neither video type, so it models a client with no
// camera.
const int32_t kAllVideo = RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE | RTCMT_VIDEO_SEND | RTCMT_VIDEO_RECEIVE;
const int32_t kAudioOnly = RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE;

INSTANTIATE_TEST_SUITE_P(Rules, VideoTest,
                         ::testing::Values(VideoCase{"PreviewStarted", RTCMT_VIDEO_SEND, RTCMET_STARTED, kAllVideo, true},
                                           VideoCase{"PreviewStopped", RTCMT_VIDEO_SEND, RTCMET_STOPPED, kAllVideo, false},
                                           VideoCase{"PreviewFailed", RTCMT_VIDEO_SEND, RTCMET_FAILED, kAllVideo, false},
                                           VideoCase{"PreviewWithoutCamera", RTCMT_VIDEO_SEND, RTCMET_STARTED,
                                                     kAudioOnly, false},
                                           VideoCase{"ReceiveStarted", RTCMT_VIDEO_RECEIVE, RTCMET_STARTED, kAllVideo,
                                                     true},
                                           VideoCase{"ReceiveStopped", RTCMT_VIDEO_RECEIVE, RTCMET_STOPPED, kAllVideo,
                                                     false},
                                           VideoCase{"ReceiveWithoutCapability", RTCMT_VIDEO_RECEIVE, RTCMET_STARTED,
                                                     RTCMT_VIDEO_SEND, false},
                                           VideoCase{"AudioStarted", RTCMT_AUDIO_SEND, RTCMET_STARTED, kAllVideo, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, AMediaEventWhileTheCurrentLineIsFreeChangesNothing) {
  PutCall(1, RTCSS_CONNECTED);  // the event's call is on another line
  engine.EmitMedia(RTCMT_VIDEO_RECEIVE, RTCMET_STARTED, RTCMER_NORMAL);
  EXPECT_TRUE(engine.CallsTo("get_IVideoWindow").empty());
  EXPECT_EQ(Line(1)->m_bRemoteVideo, 0);
  // The success line is still the only entry.
  EXPECT_THAT(LogEntries(), ElementsAre("HandleMediaEvent succeeded"));
}

// ---- the other small handlers ----------------------------------------------------------------

TEST_F(DispatchTest, ParticipantDisconnectOnALineIsOnlyLogged) {
  // PutCall returns the fake session, whose first participant serves as the event's source.
  auto* s = PutCall(0, RTCSS_CONNECTED);
  engine.EmitParticipantState(s->participants[0], RTCPS_DISCONNECTED);
  // The fired entry comes before the success line.
  EXPECT_THAT(LogEntries(),
              ElementsAre("WM_PARTICIPANT_DISCONNECTED11 fired", "HandleParticipantStateChangeEvent succeeded"));
  EXPECT_TRUE(ctrl->IsThereAnEstablishedSession(0)) << "the session's own end removes the line";
  // A disconnect fires no host event.
  EXPECT_THAT(events->Texts(), IsEmpty());

  // A participant of a session on no line: only the success line.
  ClearLog();
  // An incoming session the engine reports but never places on a line.
  auto* stranger = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:x@example.com", "X");
  engine.EmitParticipantState(stranger->participants[0], RTCPS_DISCONNECTED);
  EXPECT_THAT(LogEntries(), ElementsAre("HandleParticipantStateChangeEvent succeeded"));
}

TEST_F(DispatchTest, AFailedStatusCodeReadIsLoggedButTheStateIsStillHandled) {
  auto* s = PutCall(0, RTCSS_CONNECTED);
  // ParticipantStateEvent builds the event without sending it, so one getter can be made to fail
  // before Emit.
  auto* ev = engine.ParticipantStateEvent(s->participants[0], RTCPS_DISCONNECTED);
  ev->Fail("get_StatusCode", E_FAIL);
  engine.Emit(ev);
  // 80004005 is E_FAIL in hex. The state is still read and fired, but no success line follows.
  EXPECT_THAT(LogEntries(), ElementsAre("get_StatusCode failed 80004005", "WM_PARTICIPANT_DISCONNECTED11 fired"));
}

TEST_F(DispatchTest, AMediaChangeThePeerProposesIsAcceptedUnchanged) {
  auto* s = PutCall(0, RTCSS_CONNECTED);
  // The current media is audio only and the proposed media is all four types.
  auto* ev = engine.EmitMediaRequest(kAudioOnly, kAllVideo, s);
  ASSERT_TRUE(ev->accepted.has_value());
  // What is accepted is the proposed mask as given, not the current one.
  EXPECT_EQ(*ev->accepted, kAllVideo);
  EXPECT_THAT(LogEntries(), ElementsAre("HandleMediaRequestEvent succeeded"));
}

TEST_F(DispatchTest, InfoAndReferStatusAreReadAndLogged) {
  auto* s = PutCall(0, RTCSS_CONNECTED);
  engine.EmitInfo(s, "Signal=5");
  engine.EmitReferStatus(s, RTCSRS_ACCEPTED);
  // Both handlers only read their event and log success; neither fires a host event.
  EXPECT_THAT(LogEntries(), ElementsAre("HandleInfoEvent succeeded", "HandleReferredSessionStatusChangeEvent succeeded"));
  EXPECT_THAT(events->Texts(), IsEmpty());
}

TEST_F(DispatchTest, EventTypesWithoutAHandlerAreGivenBackSilently) {
  for (RTC_EVENT type : {RTCE_SESSION_OPERATION_COMPLETE, RTCE_MESSAGING, RTCE_BUDDY, RTCE_WATCHER, RTCE_USERSEARCH,
                         RTCE_GROUP, RTCE_ROAMING, RTCE_PRESENCE_PROPERTY, RTCE_BUDDY2, RTCE_WATCHER2}) {
    // These types are not inspected, so any COM object works as the payload.
    auto* ev = engine.ClientEvent(RTCCET_VOLUME_CHANGE);  // any object will do
    engine.Emit(type, ev->Unknown());
    // A count back at zero shows that the dispatcher released the object for every type.
    EXPECT_EQ(ev->References(), 0u) << "type " << type;
  }
  EXPECT_THAT(LogEntries(), IsEmpty());
  EXPECT_THAT(events->Texts(), IsEmpty());
  // Nothing is logged, fired or called on the engine for any of them.
  EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(DispatchTest, VolumeAndDeviceChangesReadTheMediaSettingsOfTheEventsClient) {
  engine.Client().volume = {70, 20};
  engine.EmitClientEvent(RTCCET_VOLUME_CHANGE);
  engine.EmitClientEvent(RTCCET_DEVICE_CHANGE);
  // Both event types lead to the same media-settings read, so each fires the same four events in
  // order: speaker controls and volume, then microphone controls and volume.
  EXPECT_THAT(events->Texts(),
              ElementsAre("SpeakerControlsStateUpdate(true)", "SpeakerVolumeChange(70)", "MicControlsStateUpdate(true)",
                          "MicrophoneVolumeChange(20)", "SpeakerControlsStateUpdate(true)", "SpeakerVolumeChange(70)",
                          "MicControlsStateUpdate(true)", "MicrophoneVolumeChange(20)"));
  // Each client event logs the success of GetMediaSettings before its own.
  EXPECT_THAT(LogEntries(), ElementsAre("GetMediaSettings succeeded", "HandleClientEvent succeeded",
                                        "GetMediaSettings succeeded", "HandleClientEvent succeeded"));

  // Cleared so that only the network-quality event's calls remain.
  events->Clear();
  engine.ClearCalls();
  engine.EmitClientEvent(RTCCET_NETWORK_QUALITY_CHANGE);
  // Network quality is only read: no settings read and no event.
  EXPECT_THAT(engine.EngineCallTexts(), ElementsAre("client.get_NetworkQuality()"));
  EXPECT_THAT(events->Texts(), IsEmpty());
}

// ---- media settings ----------------------------------------------------------------------

TEST_F(DispatchTest, MediaSettingsFollowTheActiveMediaDuringACall) {
  engine.Client().mediaCapabilities = kAllVideo;
  engine.Client().activeMedia = RTCMT_AUDIO_RECEIVE;  // the call only plays sound
  engine.Client().volume = {33, 44};
  // During a call the active media, not the capabilities, decides which controls are enabled.
  PutCall(0, RTCSS_CONNECTED);
  EXPECT_EQ(Manager()->GetMediaSettings(&engine.Client()), S_OK);
  // With only audio receive active, the microphone controls are disabled and no microphone volume
  // is read or fired.
  EXPECT_THAT(events->Texts(),
              ElementsAre("SpeakerControlsStateUpdate(true)", "SpeakerVolumeChange(33)", "MicControlsStateUpdate(false)"));
  // Only speaker queries, with device index 0, reach the engine.
  EXPECT_THAT(engine.EngineCallTexts(),
              ElementsAre("client.get_ActiveMedia()", "client.get_AudioMuted(0)", "client.get_Volume(0)"));
}

TEST_F(DispatchTest, AFailedVolumeReadStopsAfterTheEventsAlreadyFired) {
  // Fails the speaker volume read; the speaker's muted state is still read first.
  engine.FailOn("get_Volume(0)", E_FAIL);
  EXPECT_EQ(Manager()->GetMediaSettings(&engine.Client()), E_FAIL);
  // The event fired before the failure remains, the microphone part never runs, and E_FAIL is
  // passed back to the caller.
  EXPECT_THAT(events->Texts(), ElementsAre("SpeakerControlsStateUpdate(true)"));
  EXPECT_THAT(LogEntries(), ElementsAre("SPEAKER, get_Volume failed 80004005"));
}

}  // namespace
}  // namespace qen::test
