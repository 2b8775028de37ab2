// Call control: placing, answering, holding, transferring and ending calls,
// switching lines, DTMF, volume, mute and the tuning wizard.
#include <gmock/gmock.h>

#include "tests/support/control_fixture.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shorthand that turns a UTF-8 literal into the BStr that the control's methods take.
BStr W(const char* s) { return BStr::FromUtf8(s); }

class CallControlTest : public ControlFixture {
 protected:
  // Every test starts with an initialized client manager, with the events, the log and the engine
  // call record cleared, so expectations see only what the test itself causes.
  void SetUp() override {
    ControlFixture::SetUp();
    ASSERT_TRUE(Initialize());
    Settle();
  }
  // Can be called again partway through a test to drop what setup steps such as Register or
  // PlaceCall produced.
  void Settle() {
    events->Clear();
    ClearLog();
    engine.ClearCalls();
  }
  // Engine calls without the media-settings reads that accompany many steps.
  std::vector<std::string> EngineCalls() const {
    std::vector<std::string> out;
    for (const auto& t : engine.EngineCallTexts())
      if (t.find("get_Volume") == std::string::npos && t.find("get_AudioMuted") == std::string::npos &&
          t.find("get_MediaCapabilities") == std::string::npos && t.find("get_ActiveMedia") == std::string::npos &&
          t.find("put_Volume") == std::string::npos)
        out.push_back(t);
    return out;
  }
};

// ---- MakeCall: the target and the session type -----------------------------------------------

struct DialCase {
  const char* name;
  // When true, the test first logs in as alice at pbx.example.com. That login gives bare targets
  // their domain and makes alice count as oneself.
  bool registered;
  const char* type;
  const char* uri;
  // Whether MakeCall should return nonzero and reach the engine; when false, engineType and target
  // are not checked.
  bool placed;
  // The session type number expected in CreateSession. The cases map PC_TO_PC, PC_TO_PHONE,
  // PHONE_TO_PHONE, IM, MULTIPARTY_IM and APPLICATION to 0 through 5.
  int engineType;
  // The address expected in AddParticipant, which is also kept as the last dialled URI.
  const char* target;
};

// Lets gtest show a case by its name in failure messages.
void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }

class DialTest : public CallControlTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialTest, PreparesTheTargetAndPlacesTheCallOnTheCurrentLine) {
  const DialCase& c = GetParam();
  if (c.registered) {
    ASSERT_TRUE(Register("alice", "pbx.example.com"));
    Settle();
  }
  // MakeCall returns a VARIANT_BOOL, so it is compared as nonzero rather than against a particular
  // true value.
  EXPECT_EQ(ctrl->MakeCall(W(c.type), W(c.uri), W("Bob")) != 0, c.placed);
  EXPECT_THAT(events->Texts(), IsEmpty()) << "progress comes later, from the engine";
  if (!c.placed) {
    EXPECT_TRUE(engine.Calls().empty());
    EXPECT_EQ(Line(0), nullptr);
    EXPECT_EQ(ctrl->m_strLastDialedURI, "");
    return;
  }
  auto* s = engine.LastSession();
  ASSERT_NE(s, nullptr);
  // A placed call makes exactly two engine calls: creating the session with the mapped type, then
  // adding the participant with the prepared target and the display name.
  EXPECT_THAT(engine.EngineCallTexts(),
              ElementsAre("client.CreateSession(" + std::to_string(c.engineType) + ", null, null, 2)",
                          s->Label() + ".AddParticipant(\"" + c.target + "\", \"Bob\")"));
  ASSERT_NE(Line(0), nullptr);
  EXPECT_EQ(Line(0)->m_pSession, s->AsSession());
  EXPECT_EQ(Line(0)->m_bIncoming, 0);
  EXPECT_EQ(ctrl->m_strLastDialedURI, c.target);
  EXPECT_THAT(LogEntries(), ElementsAre("MakeCall succeeded"));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DialTest,
    ::testing::Values(
        DialCase{"BareNumber", true, "PC_TO_PC", "200", true, 0, "200@pbx.example.com"},
        DialCase{"TypeInLowerCase", true, "pc_to_pc", "200", true, 0, "200@pbx.example.com"},
        DialCase{"OwnDomainKept", true, "PC_TO_PC", "bob@other.org", true, 0, "bob@other.org"},
        DialCase{"PcToPhone", true, "Pc_To_Phone", "200", true, 1, "200@pbx.example.com"},
        DialCase{"PhoneToPhone", true, "PHONE_TO_PHONE", "200", true, 2, "200@pbx.example.com"},
        DialCase{"Im", true, "im", "200", true, 3, "200@pbx.example.com"},
        DialCase{"MultipartyIm", true, "MULTIPARTY_IM", "200", true, 4, "200@pbx.example.com"},
        DialCase{"Application", true, "APPLICATION", "200", true, 5, "200@pbx.example.com"},
        DialCase{"UnknownType", true, "VIDEO", "200", false, 0, ""},
        DialCase{"TypeWithTrailingText", true, "PC_TO_PC2", "200", false, 0, ""},
        DialCase{"Self", true, "PC_TO_PC", "alice@pbx.example.com", false, 0, ""},
        DialCase{"SelfBare", true, "PC_TO_PC", "alice", false, 0, ""},
        DialCase{"Empty", true, "PC_TO_PC", "", false, 0, ""},
        DialCase{"DottedAddress", false, "PC_TO_PC", "192.168.1.20", true, 0, "192.168.1.20"},
        DialCase{"UserAtDottedAddress", false, "PC_TO_PC", "bob@10.0.0.1", true, 0, "bob@10.0.0.1"},
        DialCase{"OneDot", false, "PC_TO_PC", "host.example", false, 0, ""},
        DialCase{"FourDots", false, "PC_TO_PC", "1.2.3.4.5", false, 0, ""},
        DialCase{"BareNumberUnregistered", false, "PC_TO_PC", "200", false, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallControlTest, MakeCallNeedsAFreeCurrentLine) {
  PutCall(0, RTCSS_CONNECTED);
  EXPECT_FALSE(ctrl->MakeCall(W("PC_TO_PC"), W("10.0.0.1"), W("")));
  EXPECT_TRUE(engine.Calls().empty()) << "lines 1 and 2 are free, but calls go on the current line only";
}

class RefusedCallTest : public CallControlTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedCallTest, FreesTheLineAndEndsTheCallForTheHost) {
  engine.FailOn(GetParam(), E_FAIL);
  bool lineFreeWhenTold = false;
  events->onEvent = [&](const RecordedEvent& e) {
    if (e.name == "SessionDisconnected") lineFreeWhenTold = !ctrl->IsThereAnEstablishedSession(0);
  };

  EXPECT_FALSE(ctrl->MakeCall(W("PC_TO_PC"), W("10.0.0.1"), W("Bob")));
  ASSERT_FALSE(events->Events().empty());
  EXPECT_EQ(events->Texts().back(), "SessionDisconnected(0,\"\")");
  EXPECT_THAT(events->CallTexts(), ElementsAre("SessionDisconnected(0,\"\")"));
  EXPECT_EQ(events->Count("SpeakerControlsStateUpdate"), 1u) << "media settings come first for the current line";
  EXPECT_TRUE(lineFreeWhenTold);
  EXPECT_EQ(Line(0), nullptr);
  EXPECT_EQ(ctrl->m_strLastDialedURI, "");
  auto log = LogEntries();
  ASSERT_GE(log.size(), 2u);
  // The first log entry names the failed engine step with its result in hex, and 80004005 is
  // E_FAIL.
  EXPECT_EQ(log[0], std::string(GetParam()) + " failed 80004005");
  EXPECT_EQ(log[1], "MakeCall failed");
  EXPECT_FALSE(ctrl->Redial()) << "nothing was dialled";
}

INSTANTIATE_TEST_SUITE_P(Steps, RefusedCallTest, ::testing::Values("CreateSession", "AddParticipant"));

// ---- Redial ----------------------------------------------------------------------------------------

TEST_F(CallControlTest, RedialCallsTheLastTargetAgainAsAPlainCall) {
  // Redial repeats the stored prepared target as session type 0 with a null display name, and it
  // refuses while the current line is busy.
  EXPECT_FALSE(ctrl->Redial()) << "nothing dialled yet";
  ASSERT_TRUE(Register());
  ASSERT_NE(PlaceCall("200", "Bob"), nullptr);
  EXPECT_FALSE(ctrl->Redial()) << "the current line is busy";
  theApp.DeleteLine(0);  // the call is over
  Settle();

  EXPECT_TRUE(ctrl->Redial());
  auto* s = engine.LastSession();
  EXPECT_THAT(engine.EngineCallTexts(), ElementsAre("client.CreateSession(0, null, null, 2)",
                                                    s->Label() + ".AddParticipant(\"200@pbx.example.com\", null)"));

  // Logged off, a stored target that is no IPv4 address cannot be redialled.
  theApp.DeleteLine(0);
  ctrl->m_strLoggedUserURI.clear();
  engine.ClearCalls();
  EXPECT_FALSE(ctrl->Redial());
  EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(CallControlTest, ARefusedRedialFreesTheLineAndEndsTheCallForTheHost) {
  ASSERT_NE(PlaceCall("10.0.0.1"), nullptr);
  theApp.DeleteLine(0);
  Settle();
  engine.FailOn("CreateSession", E_FAIL);
  EXPECT_FALSE(ctrl->Redial());
  EXPECT_EQ(Line(0), nullptr);
  EXPECT_THAT(events->CallTexts(), ElementsAre("SessionDisconnected(0,\"\")"));
  EXPECT_THAT(LogEntries(), ::testing::Contains("Redial failed"));
}

// ---- the current line's call ------------------------------------------------------------------------

TEST_F(CallControlTest, AcceptCallAnswersOnlyARingingCall) {
  // AcceptCall reads the session state before acting and calls Answer only for RTCSS_INCOMING. A
  // failing Answer makes it return false.
  auto* ringing = PutCall(0, RTCSS_INCOMING, "sip:bob@example.com", "Bob", true);
  EXPECT_TRUE(ctrl->AcceptCall());
  EXPECT_THAT(engine.EngineCallTexts(), ElementsAre(ringing->Label() + ".get_State()", ringing->Label() + ".Answer()"));

  engine.ClearCalls();
  ringing->state = RTCSS_CONNECTED;
  EXPECT_FALSE(ctrl->AcceptCall());
  EXPECT_TRUE(engine.CallsTo("Answer").empty()) << "a connected call is left alone";

  ringing->state = RTCSS_INCOMING;
  ringing->Fail("Answer", E_FAIL);
  EXPECT_FALSE(ctrl->AcceptCall());
}

TEST_F(CallControlTest, HangupRejectsARingingCallAndEndsAnyOtherNormally) {
  // The terminate reason follows the state: a ringing call is rejected, while in-progress,
  // connected and held calls end normally.
  const std::pair<RTC_SESSION_STATE, int> cases[] = {
      {RTCSS_INCOMING, RTCTR_REJECT}, {RTCSS_INPROGRESS, RTCTR_NORMAL}, {RTCSS_CONNECTED, RTCTR_NORMAL},
      {RTCSS_HOLD, RTCTR_NORMAL}};
  for (auto [state, reason] : cases) {
    auto* s = PutCall(0, state);
    // 99 is a marker value, so the test can see that HangupCall stores the same reason it passed
    // to Terminate.
    Line(0)->m_lTerminateReason = 99;
    engine.ClearCalls();
    EXPECT_TRUE(ctrl->HangupCall()) << state;
    EXPECT_THAT(engine.EngineCallTexts(),
                ElementsAre(s->Label() + ".get_State()", s->Label() + ".Terminate(" + std::to_string(reason) + ")"));
    EXPECT_EQ(Line(0)->m_lTerminateReason, reason);
    EXPECT_NE(Line(0), nullptr) << "the line stays until the engine reports the end";
    theApp.DeleteLine(0);
  }

  // When Terminate fails, HangupCall returns false and leaves the marker untouched.
  auto* s = PutCall(0, RTCSS_CONNECTED);
  s->Fail("Terminate", E_FAIL);
  Line(0)->m_lTerminateReason = 99;
  EXPECT_FALSE(ctrl->HangupCall());
  EXPECT_EQ(Line(0)->m_lTerminateReason, 99) << "a refused terminate records no reason";
}

// An empty engineCall or log means no such call or log line is expected; the test checks only the
// first character.
struct HoldCase {
  const char* name;
  bool resume;  // UnHoldSession, else HoldSession
  RTC_SESSION_STATE state;
  bool result;
  const char* engineCall;  // "" when the engine is not asked
  const char* log;         // "" when nothing is logged
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HoldTest : public CallControlTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HoldTest, HoldsAndResumesOnlyWhenTheStateCallsForIt) {
  const HoldCase& c = GetParam();
  auto* s = PutCall(0, c.state);
  EXPECT_EQ((c.resume ? ctrl->UnHoldSession() : ctrl->HoldSession()) != 0, c.result);
  // Every case reads the state first. Holding a held call, or resuming a connected one, succeeds
  // without asking the engine; resuming a call still being set up, or a ringing one, fails.
  std::vector<std::string> expected{s->Label() + ".get_State()"};
  if (*c.engineCall) expected.push_back(s->Label() + "." + c.engineCall);
  EXPECT_EQ(engine.EngineCallTexts(), expected);
  if (*c.log)
    EXPECT_THAT(LogEntries(), ElementsAre(c.log));
  else
    EXPECT_THAT(LogEntries(), IsEmpty());
  EXPECT_THAT(events->Texts(), IsEmpty()) << "the engine reports the new state later";
}

INSTANTIATE_TEST_SUITE_P(
    States, HoldTest,
    ::testing::Values(HoldCase{"HoldConnected", false, RTCSS_CONNECTED, true, "Hold(0)", "Hold succeeded 0"},
                      HoldCase{"HoldHeld", false, RTCSS_HOLD, true, "", ""},
                      HoldCase{"ResumeHeld", true, RTCSS_HOLD, true, "UnHold(0)", "Unhold succeeded 0"},
                      HoldCase{"ResumeConnected", true, RTCSS_CONNECTED, true, "", ""},
                      HoldCase{"ResumeInProgress", true, RTCSS_INPROGRESS, false, "", ""},
                      HoldCase{"ResumeRinging", true, RTCSS_INCOMING, false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With no call on the current line, each per-call method returns false without touching the engine
// or the log.
TEST_F(CallControlTest, PerCallMethodsOnAFreeLineAnswerFalse) {
  EXPECT_FALSE(ctrl->AcceptCall());
  EXPECT_FALSE(ctrl->HangupCall());
  EXPECT_FALSE(ctrl->HoldSession());
  EXPECT_FALSE(ctrl->UnHoldSession());
  EXPECT_FALSE(ctrl->TransferSession(W("10.0.0.2")));
  EXPECT_TRUE(engine.Calls().empty());
  EXPECT_THAT(LogEntries(), IsEmpty());
}

// Transfer targets are prepared as for MakeCall: "300" gets the registered domain and is passed to
// Refer twice, while "alice" (oneself) and "" are refused before any engine call.
TEST_F(CallControlTest, TransferRefersTheCallToThePreparedTarget) {
  ASSERT_TRUE(Register());
  auto* s = PutCall(0, RTCSS_CONNECTED);
  Settle();
  EXPECT_FALSE(ctrl->TransferSession(W("alice"))) << "not to oneself";
  EXPECT_FALSE(ctrl->TransferSession(W("")));
  EXPECT_TRUE(engine.Calls().empty());

  EXPECT_TRUE(ctrl->TransferSession(W("300")));
  EXPECT_THAT(engine.EngineCallTexts(),
              ElementsAre(s->Label() + ".Refer(\"300@pbx.example.com\", \"300@pbx.example.com\")"));
  EXPECT_THAT(LogEntries(), ElementsAre("Refer succeeded"));
  EXPECT_THAT(events->Texts(), IsEmpty());
}

// ---- DTMF, volume, mute, tuning wizard -------------------------------------------------------------

TEST_F(CallControlTest, SendDtmfSendsOneToneForEachTokenOfTheTable) {
  // Digits map to themselves, "*" to 10, "#" to 11, A to D in either case to 12 through 15, and
  // "flash" in any case to 16.
  const std::pair<const char*, int> tones[] = {
      {"0", 0},   {"1", 1},   {"2", 2},   {"3", 3},   {"4", 4},   {"5", 5},      {"6", 6},      {"7", 7},
      {"8", 8},   {"9", 9},   {"*", 10},  {"#", 11},  {"A", 12},  {"b", 13},     {"C", 14},     {"d", 15},
      {"a", 12},  {"B", 13},  {"c", 14},  {"D", 15},  {"flash", 16}, {"FLASH", 16}, {"Flash", 16}};
  for (auto [token, tone] : tones) {
    engine.ClearCalls();
    EXPECT_TRUE(ctrl->SendDTMF(W(token))) << token;
    EXPECT_THAT(engine.EngineCallTexts(), ElementsAre("client.SendDTMF(" + std::to_string(tone) + ")")) << token;
  }
  engine.ClearCalls();
  // Anything else is refused without reaching the engine, including two tokens together, a
  // trailing space or a partial "fla".
  for (const char* notATone : {"12", "", "E", "**", "flash ", "#1", "fla"})
    EXPECT_FALSE(ctrl->SendDTMF(W(notATone))) << notATone;
  EXPECT_TRUE(engine.Calls().empty());
  // At the manager level, a token outside the table gives S_FALSE.
  EXPECT_EQ(Manager()->SendDTMF("12"), S_FALSE);

  engine.FailOn("SendDTMF", E_FAIL);
  EXPECT_FALSE(ctrl->SendDTMF(W("5")));
  EXPECT_THAT(LogEntries(), IsEmpty()) << "a DTMF failure has no log line";
}

TEST_F(CallControlTest, VolumeTakesTheSpeakerByItsExactNameAndMuteInAnyCase) {
  // For volume, only the exact text "SPEAKER" selects device 0; "Speaker", "MIC" and "" all select
  // 1, and the value is passed on unchecked, even -5. Mute matches "speaker" in any case and sends
  // the flag as -1 for true and 0 for false.
  struct Case {
    bool mute;
    const char* device;
    int32_t value;
    const char* call;
  } cases[] = {
      {false, "SPEAKER", 30, "client.put_Volume(0, 30)"},   {false, "Speaker", 31, "client.put_Volume(1, 31)"},
      {false, "MIC", 10, "client.put_Volume(1, 10)"},       {false, "", -5, "client.put_Volume(1, -5)"},
      {true, "speaker", 1, "client.put_AudioMuted(0, -1)"}, {true, "SPEAKER", 0, "client.put_AudioMuted(0, 0)"},
      {true, "Speaker", 1, "client.put_AudioMuted(0, -1)"}, {true, "MIC", 1, "client.put_AudioMuted(1, -1)"},
  };
  for (const Case& c : cases) {
    engine.ClearCalls();
    VARIANT_BOOL ok = c.mute ? ctrl->SetMuteState(W(c.device), c.value ? VARIANT_TRUE : VARIANT_FALSE)
                             : ctrl->SetVolume(W(c.device), c.value);
    EXPECT_TRUE(ok) << c.call;
    EXPECT_THAT(engine.EngineCallTexts(), ElementsAre(c.call));
  }
  // A failing put_Volume makes SetVolume return false.
  engine.FailOn("put_Volume", E_FAIL);
  EXPECT_FALSE(ctrl->SetVolume(W("SPEAKER"), 1));
}

// The wizard is opened with the control's window handle. A failure with
// RTC_E_MEDIA_CONTROLLER_STATE raises TuningWizardMediaControllerBusy and is logged in hex; any
// other failure only makes the call return false.
TEST_F(CallControlTest, TuningWizardRunsUnderTheControlWindowAndReportsABusyMediaController) {
  EXPECT_TRUE(ctrl->InvokeTuningWizard());
  EXPECT_THAT(engine.EngineCallTexts(),
              ElementsAre("client.InvokeTuningWizard(" + std::to_string(ctrl->WindowHandle()) + ")"));
  EXPECT_THAT(LogEntries(), ElementsAre("InvokeTuningWizard succeeded"));

  engine.FailOn("InvokeTuningWizard", RTC_E_MEDIA_CONTROLLER_STATE, 1);
  EXPECT_FALSE(ctrl->InvokeTuningWizard());
  EXPECT_THAT(events->Texts(), ElementsAre("TuningWizardMediaControllerBusy()"));
  EXPECT_TRUE(LogHas("InvokeTuningWizard failed 80ee001f"));

  events->Clear();
  engine.FailOn("InvokeTuningWizard", E_FAIL, 1);
  EXPECT_FALSE(ctrl->InvokeTuningWizard());
  EXPECT_THAT(events->Texts(), IsEmpty()) << "only a busy media controller is an event";
}

// Making put_ClientName fail during Initialize leaves a manager with no engine client. The media
// methods then return false, and no engine call is recorded.
TEST_F(CallControlTest, WithoutAnEngineClientMediaMethodsFailWithoutCallingIt) {
  DestroyControl();
  engine.FailOn("put_ClientName", E_FAIL, 1);
  HRESULT hr;
  ControlEnvironment env;
  env.loop = &loop;
  env.clock = &loop;
  env.engineFactory = &engine.Factory();
  ctrl = CQENPhoneOCXCtrl::Create(env, &hr);
  ASSERT_EQ(ctrl->CreateControlWindow(&site), S_OK);
  ASSERT_FALSE(Initialize());
  ClearLog();
  engine.ClearCalls();

  EXPECT_FALSE(ctrl->SetVolume(W("SPEAKER"), 10));
  int32_t volume = 7;
  // GetVolume fails with E_FAIL and still clears its output, so the preset 7 becomes 0.
  EXPECT_EQ(Manager()->GetVolume("SPEAKER", &volume), E_FAIL);
  EXPECT_EQ(volume, 0);
  EXPECT_FALSE(ctrl->SetMuteState(W("MIC"), VARIANT_TRUE));
  EXPECT_FALSE(ctrl->SendDTMF(W("1")));
  EXPECT_FALSE(ctrl->InvokeTuningWizard());
  EXPECT_FALSE(ctrl->MakeCall(W("PC_TO_PC"), W("10.0.0.1"), W("")));
  EXPECT_TRUE(engine.Calls().empty());
  // Only two of the refusals write "No available client." and the refused MakeCall writes its own
  // failure line, so not every method logs.
  EXPECT_THAT(LogEntries(), ElementsAre("No available client.", "No available client.", "MakeCall failed"));
}

// ---- SwitchToLine ------------------------------------------------------------------------------------

TEST_F(CallControlTest, SwitchingAwayFromACallStillBeingSetUpShowsItHeld) {
  auto* outgoing = PutCall(0, RTCSS_INPROGRESS);
  outgoing->Fail("Hold", RTC_E_INVALID_SESSION_STATE);  // the engine cannot hold it yet
  EXPECT_TRUE(ctrl->SwitchToLine(1));
  EXPECT_THAT(events->Texts(), ElementsAre("SessionHolded(0,\"\")"));
  EXPECT_EQ(Manager()->m_nCurrentLine, 1);
  EXPECT_TRUE(LogHas("Hold failed 80ee002a"));
}

// When switching between two ringing calls, the old one keeps ringing without a SessionHolded
// event. IncomingSession is sent again for the new line with its name, URI and line number, and
// neither call is answered.
TEST_F(CallControlTest, SwitchingBetweenRingingCallsReannouncesTheNewOneOnly) {
  auto* first = PutCall(0, RTCSS_INCOMING, "sip:bob@example.com", "Bob", true);
  first->Fail("Hold", RTC_E_INVALID_SESSION_STATE);
  PutCall(1, RTCSS_INCOMING, "sip:carol@example.com", "Carol", true);
  EXPECT_TRUE(ctrl->SwitchToLine(1));
  EXPECT_THAT(events->Texts(), ElementsAre("IncomingSession(\"Carol\",\"sip:carol@example.com\",1)"))
      << "the old line keeps ringing and is not shown held";
  EXPECT_TRUE(engine.CallsTo("Answer").empty());
}

TEST_F(CallControlTest, SwitchingToAHeldCallHoldsTheOldOneAndResumesIt) {
  auto* active = PutCall(0, RTCSS_CONNECTED);
  auto* held = PutCall(1, RTCSS_HOLD, "sip:carol@example.com", "Carol");
  // Marking the line as connected 65 seconds ago makes the switch report its running duration,
  // which 65 seconds turns into "00:01:05".
  Line(1)->m_bNotYetConnected = 0;
  Line(1)->m_dtConnected = loop.Now() - DateTimeSpan(65);

  EXPECT_TRUE(ctrl->SwitchToLine(1));
  EXPECT_THAT(events->Texts(), ElementsAre("CallDurationUpdate(\"00:01:05\",1)"))
      << "the hold and the resume are reported when the engine confirms them";
  // The old call is read and held first; then the target's state is read twice before UnHold is
  // sent.
  EXPECT_THAT(EngineCalls(), ElementsAre(active->Label() + ".get_State()", active->Label() + ".Hold(0)",
                                         held->Label() + ".get_State()", held->Label() + ".get_State()",
                                         held->Label() + ".UnHold(0)"));
}

TEST_F(CallControlTest, SwitchingToAFreeLineOrOutsideTheTable) {
  EXPECT_TRUE(ctrl->SwitchToLine(2));
  EXPECT_EQ(Manager()->m_nCurrentLine, 2);
  EXPECT_THAT(events->Texts(), IsEmpty());

  PutCall(2, RTCSS_CONNECTED);
  engine.ClearCalls();
  for (int16_t bad : {int16_t(3), int16_t(-1), int16_t(32767)}) {
    EXPECT_FALSE(ctrl->SwitchToLine(bad)) << bad;
    EXPECT_FALSE(ctrl->IsThereAnEstablishedSession(bad));
  }
  EXPECT_EQ(Manager()->m_nCurrentLine, 2) << "a line that does not exist never becomes current";
  EXPECT_TRUE(engine.Calls().empty()) << "and the current call is not held for it";
}

// A connected line is announced again: first its duration, where 10 seconds shows as "00:00:10",
// then SessionEstablished with the line and URI.
TEST_F(CallControlTest, SwitchingToAConnectedCallReannouncesIt) {
  PutCall(1, RTCSS_CONNECTED, "sip:carol@example.com", "Carol");
  Line(1)->m_bNotYetConnected = 0;
  Line(1)->m_dtConnected = loop.Now() - DateTimeSpan(10);
  EXPECT_TRUE(ctrl->SwitchToLine(1));
  EXPECT_THAT(events->CallTexts(), ElementsAre("CallDurationUpdate(\"00:00:10\",1)",
                                               "SessionEstablished(1,\"sip:carol@example.com\")"));
}

// If resuming fails, the host is told the line is held rather than connected.
TEST_F(CallControlTest, AHeldCallThatCannotBeResumedIsShownHeld) {
  auto* held = PutCall(1, RTCSS_HOLD, "sip:carol@example.com", "Carol");
  held->Fail("UnHold", E_FAIL);
  EXPECT_TRUE(ctrl->SwitchToLine(1));
  EXPECT_THAT(events->CallTexts(), ElementsAre("SessionHolded(1,\"sip:carol@example.com\")"));
}

// ---- settings ------------------------------------------------------------------------------------------

TEST_F(CallControlTest, ForwardSettingsAreStoredAsGiven) {
  // Flags are stored as 1 for any nonzero value, texts are copied, a null BStr is stored as an
  // empty text, and the no-answer period is kept even when it is negative.
  EXPECT_TRUE(ctrl->SetForwardSettings(VARIANT_TRUE, W("sip:a@x"), 5, W("sip:b@x"), VARIANT_FALSE, BStr(), -3));
  CClientManager* m = Manager();
  EXPECT_EQ(m->m_bAlwaysForward, 1);
  EXPECT_EQ(m->m_bOnBusyForward, 1) << "any nonzero flag is true";
  EXPECT_EQ(m->m_bNoAnswerForward, 0);
  EXPECT_EQ(m->m_bstrAlwaysForwardURI.Utf8(), "sip:a@x");
  EXPECT_EQ(m->m_bstrOnBusyForwardURI.Utf8(), "sip:b@x");
  EXPECT_FALSE(m->m_bstrNoAnswerForwardURI.IsNull()) << "a null text arrives as an empty one";
  EXPECT_EQ(m->m_nNoAnswerForwardPeriod, -3);
}

// ---- before InitializeClientManager ------------------------------------------------------------------

class NoManagerTest : public ControlFixture {};

// Before the client manager is initialized, every engine method returns false and leaves the
// engine, the events and the log untouched. LogOff alone returns true, and SetDNDState has no
// result to check.
TEST_F(NoManagerTest, EveryEngineMethodAnswersFalseExceptLogOff) {
  EXPECT_FALSE(ctrl->MakeCall(W("PC_TO_PC"), W("10.0.0.1"), W("")));
  EXPECT_FALSE(ctrl->Redial());
  EXPECT_FALSE(ctrl->AcceptCall());
  EXPECT_FALSE(ctrl->HangupCall());
  EXPECT_FALSE(ctrl->HoldSession());
  EXPECT_FALSE(ctrl->UnHoldSession());
  EXPECT_FALSE(ctrl->TransferSession(W("10.0.0.2")));
  EXPECT_FALSE(ctrl->SwitchToLine(0));
  EXPECT_FALSE(ctrl->SendDTMF(W("1")));
  EXPECT_FALSE(ctrl->SetVolume(W("SPEAKER"), 1));
  EXPECT_FALSE(ctrl->SetMuteState(W("SPEAKER"), VARIANT_TRUE));
  EXPECT_FALSE(ctrl->InvokeTuningWizard());
  EXPECT_FALSE(ctrl->SetForwardSettings(VARIANT_TRUE, W("a"), 0, W(""), 0, W(""), 0));
  EXPECT_FALSE(ctrl->IsThereAnEstablishedSession(0));
  EXPECT_TRUE(ctrl->LogOff());
  ctrl->SetDNDState(VARIANT_TRUE);
  EXPECT_TRUE(engine.Calls().empty());
  EXPECT_THAT(events->Texts(), IsEmpty());
  EXPECT_THAT(LogEntries(), IsEmpty());
}

}  // namespace
}  // namespace qen::test
