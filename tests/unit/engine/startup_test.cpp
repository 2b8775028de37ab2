// Engine start-up, the event sink, ending sessions, shutdown and tear-down.
#include <gmock/gmock.h>

#include "engine/rtc_events.h"
#include "tests/support/control_fixture.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Plain fixture: unlike LoginTest, each test calls Initialize itself or tests the state before it.
class StartupTest : public ControlFixture {};

// The parameter is the video flag passed to Initialize.
class StartupMediaTest : public ControlFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(StartupMediaTest, StartsTheEngineStepByStepAndConnectsTheSink) {
  const bool video = GetParam();
  ASSERT_TRUE(Initialize(video));

  std::vector<std::string> calls = engine.EngineCallTexts();
  // Only the first 19 calls form the start-up sequence checked below. Later calls are not
  // examined.
  ASSERT_GE(calls.size(), 19u);
  std::vector<std::string> startup(calls.begin(), calls.begin() + 19);
  // The order is: create the client, read its version, initialize, apply media and port settings,
  // set answer modes, connect the sink, then name the client. The video flag changes only the
  // first SetPreferredMediaTypes argument, 31 against 3. StartsWith allows any build text after
  // "Built:".
  EXPECT_THAT(startup, ElementsAre("factory.CoCreateInstance()", "client.get_Version()", "client.InitializeEx(0)",
                                   "client.put_MaxBitrate(1000000)", "client.put_TemporalSpatialTradeOff(128)",
                                   video ? "client.SetPreferredMediaTypes(31, -1)"
                                         : "client.SetPreferredMediaTypes(3, -1)",
                                   "client.put_EventFilter(33554431)", "client.put_AllowedPorts(2, 2)",
                                   "client.put_AllowedPorts(1, 2)", "client.put_AnswerMode(0, 0)",
                                   "client.put_AnswerMode(3, 1)", "client.put_AnswerMode(4, 1)",
                                   "client.put_AnswerMode(5, 0)", "client.put_AnswerMode(1, 0)",
                                   "client.FindConnectionPoint(IRTCEventNotification)",
                                   "connectionPoint.Advise(external)", "client.put_ClientName(\"VARNOK SoftPhone\")",
                                   StartsWith("client.put_ClientCurVer(\"Built:"), "client.get_MediaCapabilities()"));

  // The connection point holds the sink's only reference.
  CClientManager* m = Manager();
  ASSERT_NE(m->m_pEvents, nullptr);
  // Advise hands back a nonzero cookie, which the sink keeps for the later Unadvise.
  EXPECT_NE(m->m_pEvents->m_dwCookie, 0u);
  EXPECT_EQ(m->m_pEvents->m_lRefCount, 1);
  EXPECT_EQ(engine.SinkCount(), 1u);
  // The manager holds the single reference to the engine client.
  EXPECT_EQ(engine.Client().References(), 1u);

  // The media settings end the start-up.
  EXPECT_THAT(events->Texts(), ElementsAre("SpeakerControlsStateUpdate(true)", "SpeakerVolumeChange(50)",
                                           "MicControlsStateUpdate(true)", "MicrophoneVolumeChange(50)"));
  // Start-up logs exactly two lines: the initialize step and the media-settings read.
  auto log = LogEntries();
  EXPECT_THAT(log, ElementsAre("Initialize succeeded", "GetMediaSettings succeeded"));
}

// Bool() yields false then true; the lambda names them "Off" and "On".
INSTANTIATE_TEST_SUITE_P(Video, StartupMediaTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_F(StartupTest, EngineEventsReachTheManagerThroughTheControl) {
  ASSERT_TRUE(Initialize());
  events->Clear();
  // The event enters through the sink connected by Initialize and comes out as one host event
  // carrying level 3.
  auto* ev = engine.EmitIntensity(RTCAD_SPEAKER, 3, 0, 10);
  EXPECT_THAT(events->Texts(), ElementsAre("SpeakerIntensityLevelChange(3)"));
  EXPECT_EQ(ev->References(), 0u) << "the dispatcher gives the event back";
}

// ---- start-up failures ---------------------------------------------------------------

struct StartupFailure {
  const char* name;
  // Text given to engine.FailOn. It is a method name, a method with arguments so that only that
  // call fails, or "QueryInterface:" plus an interface to refuse.
  const char* failOn;
  const char* log;
  bool clientKept;  // the engine client stays with the manager
};

// Lets a failing case print as its name.
void PrintTo(const StartupFailure& c, std::ostream* os) { *os << c.name; }

class StartupFailureTest : public ControlFixture, public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(StartupFailureTest, LogsTheStepAndStopsThere) {
  const StartupFailure& c = GetParam();
  // The failure is injected before Initialize, so it hits the named step during start-up.
  engine.FailOn(c.failOn, E_FAIL);
  EXPECT_FALSE(Initialize());

  EXPECT_TRUE(LogHas(c.log)) << LogText();
  EXPECT_FALSE(LogHas("Initialize succeeded"));
  CClientManager* m = Manager();
  ASSERT_NE(m, nullptr) << "the manager stays in place";
  // Only the get_Version case keeps the client. Every other failure releases it, so the client's
  // reference count drops to zero.
  EXPECT_EQ(m->m_pClient != nullptr, c.clientKept);
  EXPECT_EQ(engine.Client().References(), c.clientKept ? 1u : 0u);
  // Whichever step fails, a sink connected earlier must be disconnected again.
  EXPECT_EQ(engine.SinkCount(), 0u) << "no sink stays connected after a failed start";
  EXPECT_EQ(m->m_pEvents, nullptr);
  EXPECT_THAT(events->Texts(), IsEmpty());

  // No engine step runs after the failing one (disconnecting the sink aside).
  const auto& calls = engine.Calls();
  // The injected failure is the first recorded call whose result is not S_OK.
  auto failing = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.result != S_OK; });
  if (failing == calls.end()) {  // a refused interface is not a recorded call
    ASSERT_FALSE(calls.empty());
    // Only the refused IConnectionPointContainer leaves no failing call. Start-up then stops right
    // after the last answer-mode call.
    EXPECT_EQ(calls.back().method, "put_AnswerMode");
  } else {
    // After the failing call, only the calls that disconnect the sink may appear.
    for (auto it = failing + 1; it != calls.end(); ++it)
      EXPECT_TRUE(it->method == "FindConnectionPoint" || it->method == "Unadvise") << it->Text();
  }

  // Without a client the host still gets its ReadyToExit.
  if (!c.clientKept) {
    // With no client ShutDown returns false, but it still logs and fires ReadyToExit, so the host
    // is never left waiting.
    EXPECT_FALSE(ctrl->ShutDown());
    EXPECT_TRUE(LogHas("Client is already turned off."));
    EXPECT_THAT(events->Texts(), ElementsAre("ReadyToExit()"));
  }
}

// One case per start-up step, in start-up order. E_FAIL appears as 80004005 in each log line. All
// three connection steps log "Advise failed". Only Version keeps the client.
const StartupFailure kStartupFailures[] = {
    {"CoCreateInstance", "CoCreateInstance", "CoCreateInstance failed 80004005", false},
    {"Version", "get_Version", "get_Version failed 80004005", true},
    {"InitializeEx", "InitializeEx", "InitializeEx failed 80004005", false},
    {"MaxBitrate", "put_MaxBitrate", "put_MaxBitrate failed 80004005", false},
    {"TradeOff", "put_TemporalSpatialTradeOff", "put_TemporalSpatialTradeOff failed 80004005", false},
    {"PreferredMedia", "SetPreferredMediaTypes", "SetPreferredMediaTypes failed 80004005", false},
    {"EventFilter", "put_EventFilter", "put_EventFilter failed 80004005", false},
    {"PortsTcp", "put_AllowedPorts(2, 2)", "put_AllowedPorts (RTCTR_TCP) failed 80004005", false},
    {"PortsUdp", "put_AllowedPorts(1, 2)", "put_AllowedPorts (RTCTR_UDP) failed 80004005", false},
    {"AnswerPcToPc", "put_AnswerMode(0, 0)", "put_AnswerMode (RTCST_PC_TO_PC) failed 80004005", false},
    {"AnswerIm", "put_AnswerMode(3, 1)", "put_AnswerMode (RTCST_IM) failed 80004005", false},
    {"AnswerMultipartyIm", "put_AnswerMode(4, 1)", "put_AnswerMode (RTCST_MULTIPARTY_IM) failed 80004005", false},
    {"AnswerApplication", "put_AnswerMode(5, 0)", "put_AnswerMode (RTCST_APPLICATION) failed 80004005", false},
    {"AnswerPcToPhone", "put_AnswerMode(1, 0)", "put_AnswerMode (RTCST_PC_TO_PHONE) failed 80004005", false},
    {"NoContainer", "QueryInterface:IConnectionPointContainer", "Advise failed 80004005", false},
    {"NoConnectionPoint", "FindConnectionPoint", "Advise failed 80004005", false},
    {"Advise", "Advise", "Advise failed 80004005", false},
    {"ClientName", "put_ClientName", "put_ClientName failed 80004005", false},
    {"ClientCurVer", "put_ClientCurVer", "put_ClientCurVer failed 80004005", false},
};

INSTANTIATE_TEST_SUITE_P(Steps, StartupFailureTest, ::testing::ValuesIn(kStartupFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, AnEngineOlderThanVersion2IsKeptButRefused) {
  // A version of 0x10001 is refused before InitializeEx, but the client is not released.
  engine.Client().version = 0x10001;
  EXPECT_FALSE(Initialize());
  EXPECT_TRUE(LogHas("Unsupported RTCDLL version"));
  EXPECT_NE(Manager()->m_pClient, nullptr);
  EXPECT_TRUE(engine.CallsTo("InitializeEx").empty());

  // The kept client is what a later shutdown talks to.
  EXPECT_TRUE(ctrl->ShutDown());
  // The kept client receives PrepareForShutdown, so ShutDown succeeds.
  EXPECT_EQ(engine.CallsTo("PrepareForShutdown").size(), 1u);
}

TEST_F(StartupTest, ARefusedLineCountCreatesNothing) {
  // A line count of 0 is refused before any engine call and no manager is created. MakeCall then
  // fails for lack of one.
  EXPECT_FALSE(ctrl->InitializeClientManager(VARIANT_TRUE, 0));
  EXPECT_EQ(Manager(), nullptr);
  EXPECT_TRUE(engine.Calls().empty());
  EXPECT_FALSE(ctrl->MakeCall(BStr::FromUtf8("PC_TO_PC"), BStr::FromUtf8("10.0.0.1"), BStr()));
}

// ---- the sink on its own ------------------------------------------------------------

TEST_F(StartupTest, SinkCountsReferencesAndAnswersOnlyItsInterface) {
  // A new sink starts at zero references, so the first AddRef returns 1.
  auto* sink = new CRTCEvents;
  EXPECT_EQ(sink->AddRef(), 1u);
  void* p = nullptr;
  // A refused interface also nulls the out pointer.
  EXPECT_EQ(sink->QueryInterface(IID::IRTCClientEvent, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(sink->QueryInterface(IID::IRTCEventNotification, &p), S_OK);
  // The pointer handed out is the sink seen through IRTCEventNotification.
  EXPECT_EQ(p, static_cast<IRTCEventNotification*>(sink));
  EXPECT_EQ(sink->QueryInterface(IID::IUnknown, &p), S_OK);
  // The two successful QueryInterface calls each add a reference: 1 + 2 = 3.
  EXPECT_EQ(sink->m_lRefCount, 3);

  // Before InitializeClientManager there is no manager: the event is given back untouched.
  auto* ev = engine.ClientEvent(RTCCET_VOLUME_CHANGE);
  // With no manager, Event still returns S_OK and logs nothing.
  EXPECT_EQ(sink->Event(RTCE_CLIENT, ev->Unknown()), S_OK);
  EXPECT_EQ(ev->References(), 0u);
  EXPECT_THAT(LogEntries(), IsEmpty());

  // Three releases bring the count from 3 to 0. The last one deletes the sink.
  EXPECT_EQ(sink->Release(), 2u);
  EXPECT_EQ(sink->Release(), 1u);
  EXPECT_EQ(sink->Release(), 0u);  // deleted here; a leak or double free shows under the sanitizers
}

// ---- ending the sessions ---------------------------------------------------------------

TEST_F(StartupTest, TerminateRunningSessionsVisitsEveryLineAndReportsAnyFailure) {
  ASSERT_TRUE(Initialize());
  // With no sessions at all, ending them succeeds.
  EXPECT_TRUE(Manager()->TerminateRunningSessions());
  EXPECT_TRUE(LogHas("TerminateRunningSessions succeeded"));

  auto* refused = PutCall(0, RTCSS_CONNECTED);
  refused->Fail("Terminate", E_FAIL);
  // PutLine takes ownership of the line through the unique_ptr.
  ASSERT_TRUE(theApp.PutLine(1, std::make_unique<CPhoneLine>(Manager(), 1)));  // a line without a session
  auto* ended = PutCall(2, RTCSS_CONNECTED);
  ClearLog();

  EXPECT_FALSE(Manager()->TerminateRunningSessions());
  EXPECT_THAT(LogEntries(), ElementsAre("TerminateSession, Terminate failed 80004005", "TerminateRunningSessions failed"));
  // The refused line keeps reason 0, and only the ended line is marked RTCTR_SHUTDOWN.
  EXPECT_EQ(Line(0)->m_lTerminateReason, 0);
  EXPECT_EQ(Line(2)->m_lTerminateReason, RTCTR_SHUTDOWN);
  EXPECT_EQ(engine.CallsTo("Terminate").back().Text(), ended->Label() + ".Terminate(5)");
  // Lines leave only when their sessions report the end.
  EXPECT_TRUE(ctrl->IsThereAnEstablishedSession(0) && ctrl->IsThereAnEstablishedSession(1) &&
              ctrl->IsThereAnEstablishedSession(2));
}

// ---- shutdown ----------------------------------------------------------------------------

TEST_F(StartupTest, ShutDownWithoutManagerAnswersFalseAndFiresNothing) {
  // Before Initialize there is no manager: ShutDown returns false, with no event and no log line.
  EXPECT_FALSE(ctrl->ShutDown());
  EXPECT_THAT(events->Texts(), IsEmpty());
  EXPECT_THAT(LogEntries(), IsEmpty());
}

TEST_F(StartupTest, CleanUpDoneEndsSessionsShutsTheEngineDownAndFiresReadyToExit) {
  // With autoCleanupDone set, the engine's clean-up-done event is posted to the loop and runs only
  // at RunPosted.
  engine.autoCleanupDone = true;
  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(Register());
  auto* call = PutCall(0, RTCSS_CONNECTED);
  events->Clear();
  ClearLog();

  // ShutDown only asks the engine to prepare. The sessions stay up and ReadyToExit waits for
  // clean-up done.
  EXPECT_TRUE(ctrl->ShutDown());
  EXPECT_THAT(events->Texts(), IsEmpty()) << "nothing until the engine has cleaned up";
  EXPECT_THAT(LogEntries(), ElementsAre("PrepareForShutdown succeeded."));

  engine.ClearCalls();
  loop.RunPosted();  // the engine's clean-up-done event
  // On clean-up done the control terminates the call, then shuts the engine down.
  EXPECT_THAT(engine.EngineCallTexts(), ElementsAre(call->Label() + ".Terminate(5)", "client.Shutdown()"));
  EXPECT_THAT(events->Texts(), ElementsAre("ReadyToExit()"));
  EXPECT_THAT(LogEntries(), ElementsAre("PrepareForShutdown succeeded.", "TerminateRunningSessions succeeded",
                                        "HandleClientEvent succeeded"));
  EXPECT_NE(Manager()->m_pClient, nullptr) << "the client is kept until the control goes";
}

// A failed engine Shutdown is logged and suppresses the "HandleClientEvent succeeded" line, but
// the host still gets ReadyToExit.
TEST_F(StartupTest, AFailedEngineShutdownStillFiresReadyToExit) {
  engine.autoCleanupDone = true;
  ASSERT_TRUE(Initialize());
  engine.FailOn("Shutdown", E_FAIL);
  events->Clear();
  ASSERT_TRUE(ctrl->ShutDown());
  loop.RunPosted();
  EXPECT_THAT(events->Texts(), ElementsAre("ReadyToExit()"));
  EXPECT_TRUE(LogHas("Shutdown failed 80004005"));
  EXPECT_FALSE(LogHas("HandleClientEvent succeeded"));
}

// When PrepareForShutdown is refused, no clean-up event will come. ShutDown therefore returns
// false and fires ReadyToExit at once, without RunPosted.
TEST_F(StartupTest, ARefusedShutdownRequestFiresReadyToExitAtOnce) {
  ASSERT_TRUE(Initialize());
  engine.FailOn("PrepareForShutdown", E_FAIL);
  events->Clear();
  EXPECT_FALSE(ctrl->ShutDown());
  EXPECT_THAT(events->Texts(), ElementsAre("ReadyToExit()"));
  EXPECT_TRUE(LogHas("PrepareForShutdown failed 80004005"));
}

// ShutDown keeps no "already shutting down" state: each call asks the engine again, and each
// clean-up event fires its own ReadyToExit.
TEST_F(StartupTest, ShutDownTwiceAsksTheEngineTwice) {
  engine.autoCleanupDone = true;
  ASSERT_TRUE(Initialize());
  events->Clear();
  EXPECT_TRUE(ctrl->ShutDown());
  EXPECT_TRUE(ctrl->ShutDown());
  EXPECT_EQ(engine.CallsTo("PrepareForShutdown").size(), 2u);
  loop.RunPosted();
  EXPECT_THAT(events->Texts(), ElementsAre("ReadyToExit()", "ReadyToExit()"));
  // After the engine is down the client is still set, so a third request goes to it as well.
  EXPECT_TRUE(ctrl->ShutDown());
  EXPECT_EQ(engine.CallsTo("PrepareForShutdown").size(), 3u);
}

// ---- destruction ---------------------------------------------------------------------------

TEST_F(StartupTest, DestroyingTheControlDisconnectsAndReleasesWithoutShuttingDown) {
  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(Register());
  PutCall(0, RTCSS_CONNECTED);
  PutCall(2, RTCSS_INCOMING, "sip:carol@example.com", "Carol", true);
  // Saved before destruction, so the expected Unadvise text can name it.
  DWORD cookie = Manager()->m_pEvents->m_dwCookie;
  engine.ClearCalls();

  DestroyControl();  // also checks that every engine reference was given back
  EXPECT_EQ(engine.SinkCount(), 0u);
  // Tearing down only disconnects the sink, even with a registered user and two calls up.
  EXPECT_THAT(engine.EngineCallTexts(),
              ElementsAre("client.FindConnectionPoint(IRTCEventNotification)",
                          "connectionPoint.Unadvise(" + std::to_string(cookie) + ")"))
      << "no shutdown and no terminate on the way out";
}

}  // namespace
}  // namespace qen::test
