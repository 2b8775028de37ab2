// Where an offered call goes: line choice, busy, forwarding, do-not-disturb,
// auto-answer; referred calls and transfers asked for by the far end.
#include "tests/unit/calls/calls_fixture.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct OfferCase {
  const char* name;
  int16_t lines;
  bool line0Busy;  // a call already occupies line 0
  // alwaysForward and onBusyForward only switch forwarding on; the body always pairs them with the
  // fixed targets sip:always@x and sip:busy@x, which is how the expected Forward calls tell the
  // two rules apart.
  bool callWaiting, dnd, autoAnswer, alwaysForward, onBusyForward;
  std::vector<std::string> sessionCalls;  // what the offered session was asked to do
  std::vector<std::string> events;        // what the host saw
  // -1 is what FindLineBySession gives when the session holds no line, as for forwarded or
  // rejected calls.
  int32_t line;                           // where the call landed; -1: no line
  std::vector<std::string> records;       // call history requests
};
// Lets gtest name a failing row by its name alone instead of dumping every field.
void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class OfferTest : public CallsFixture, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferTest, OfferedCallGoesWhereTheSettingsSay) {
  const OfferCase& c = GetParam();
  Start(c.lines);
  if (c.line0Busy) Offer("sip:first@x", "First");
  ctrl->EnableCallWaiting(c.callWaiting ? VARIANT_TRUE : VARIANT_FALSE);
  ctrl->SetDNDState(c.dnd ? VARIANT_TRUE : VARIANT_FALSE);
  ctrl->SetAutoAnswerState(c.autoAnswer ? VARIANT_TRUE : VARIANT_FALSE);
  ASSERT_TRUE(ctrl->SetForwardSettings(c.alwaysForward, BStr::FromUtf8("sip:always@x"), c.onBusyForward,
                                       BStr::FromUtf8("sip:busy@x"), VARIANT_FALSE, BStr(), 0));
  // The expectations below list only what the Bob offer produced, so everything recorded while the
  // first call and the settings were set up is dropped here.
  Forget();

  fake::FakeSession* s = Offer("sip:bob@x", "Bob");
  EXPECT_THAT(SessionCalls(s), ::testing::ElementsAreArray(c.sessionCalls));
  EXPECT_THAT(events->CallTexts(), ::testing::ElementsAreArray(c.events));
  // Compared against c.line, so a rejected or forwarded call must leave no line holding its
  // session.
  EXPECT_EQ(Manager()->FindLineBySession(s->AsSession()), c.line);
  EXPECT_THAT(history->requests, ::testing::ElementsAreArray(c.records));
}

const std::vector<std::string> kAnnounced1 = {"IncomingSession(\"Bob\",\"sip:bob@x\",1)", "CallDurationUpdate(\"\",1)"};
// The history request written when Bob is turned away as busy; no line is named and answered is 0.
const std::string kBusyRecord = "InsertCDR(none,\"Bob\",\"sip:bob@x\",answered=0)";

INSTANTIATE_TEST_SUITE_P(
    Calls, OfferTest,
    ::testing::Values(
        OfferCase{"DoNotDisturb", 3, false, true, true, false, false, false, {"Terminate(1)"}, {}, 0, {}},
        OfferCase{"AutoAnswerOnLine0", 3, false, true, false, true, false, false, {"Answer()"}, {}, 0, {}},
        OfferCase{"AutoAnswerOnlyOnLine0", 3, true, true, false, true, false, false, {}, kAnnounced1, 1, {}},
        OfferCase{"ForwardAlwaysBeatsDndAndAutoAnswer", 3, false, true, true, true, true, false,
                  {"Forward(\"sip:always@x\")"}, {"SessionForwardSucceeded(\"sip:bob@x\")"}, -1, {}},
        OfferCase{"BusyWithCallWaitingOff", 3, true, false, false, false, false, false, {"Terminate(2)"}, {}, -1,
                  {kBusyRecord}},
        OfferCase{"BusyForwardedWithCallWaitingOff", 3, true, false, false, false, false, true,
                  {"Forward(\"sip:busy@x\")"}, {"SessionForwardSucceeded(\"sip:bob@x\")"}, -1, {}},
        OfferCase{"AllLinesTakenRejectsBeforeForwardAlways", 1, true, true, false, false, true, false,
                  {"Terminate(2)"}, {}, -1, {kBusyRecord}},
        OfferCase{"AllLinesTakenForwardAlwaysBeforeOnBusy", 1, true, true, false, false, true, true,
                  {"Forward(\"sip:always@x\")"}, {"SessionForwardSucceeded(\"sip:bob@x\")"}, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class IncomingTest : public CallsFixture {};

TEST_F(IncomingTest, DndLineIsRecordedAsRefusedWhenItEnds) {
  Start();
  ctrl->SetDNDState(VARIANT_TRUE);
  fake::FakeSession* s = Offer("sip:bob@x", "Bob");
  EXPECT_FALSE(TimerRunning(kRingTimer));
  Forget();
  Emit(s, RTCSS_DISCONNECTED);
  EXPECT_THAT(history->requests, ElementsAre("InsertCDR(\"sip:bob@x\",answered=0,incoming=1,reason=1)"));
  EXPECT_EQ(Line(0), nullptr);
}

// A busy rejection whose Terminate fails leaves no history entry. The failure is logged, and the
// state handler does not log success.
TEST_F(IncomingTest, FailedBusyRejectionWritesNoRecord) {
  Start(1);
  Offer("sip:first@x", "First");
  // From here on, Terminate fails on the fake engine, which hits the rejection of the second
  // offer.
  engine.FailOn("Terminate", E_FAIL);
  Forget();
  fake::FakeSession* s = Offer("sip:bob@x", "Bob");
  EXPECT_THAT(SessionCalls(s), ElementsAre("Terminate(2)"));
  EXPECT_THAT(history->requests, IsEmpty());
  EXPECT_TRUE(LogHas("HandleIncomingSession, Terminate failed " + Hex(E_FAIL)));
  EXPECT_FALSE(LogHas("HandleSessionStateChangeEvent succeeded"));
}

// An IM offer still asks for a ring but gets no line and no session call. An offer whose
// participant name cannot be read is logged and left untouched. Neither call is announced.
TEST_F(IncomingTest, OffersThatCannotBeReadOrAreNotCallsLeaveNoLine) {
  Start();
  fake::FakeSession* im = Offer("sip:chat@x", "Chat", RTCST_IM);
  EXPECT_THAT(Rings(), ElementsAre("PlayRing(1, -1)"));

  fake::FakeSession* unreadable = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:bob@x", "Bob");
  // Making get_Name fail on the only participant is what makes the offer unreadable.
  unreadable->participants[0]->Fail("get_Name", RTC_E_STATUS_INFO_NOT_AVAILABLE);
  engine.EmitSessionState(unreadable, RTCSS_INCOMING);
  EXPECT_TRUE(LogHas("HandleIncomingSession, GetParticipant failed " + Hex(RTC_E_STATUS_INFO_NOT_AVAILABLE)));
  EXPECT_THAT(SessionCalls(unreadable), IsEmpty());

  // None of the first three lines was taken by either offer.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Line(i), nullptr);
  EXPECT_THAT(events->CallTexts(), IsEmpty());
  EXPECT_THAT(SessionCalls(im), IsEmpty());
}

TEST_F(IncomingTest, BrokenStateEventIsDroppedAndLogged) {
  Start();
  fake::FakeSession* s = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:bob@x", "Bob");
  auto* ev = engine.SessionStateEvent(s, RTCSS_INCOMING);
  ev->Fail("get_Session", E_FAIL);
  engine.Emit(ev);
  EXPECT_TRUE(LogHas("SessionStateChangeEvent, get_Session failed " + Hex(E_FAIL)));
  EXPECT_EQ(Line(0), nullptr);

  // A status text that fails otherwise than "not available" is logged; the state still counts.
  auto* ev2 = engine.SessionStateEvent(s, RTCSS_INCOMING);
  ev2->Fail("get_StatusText", E_FAIL);
  engine.Emit(ev2);
  EXPECT_TRUE(LogHas("SessionStateChangeEvent, get_StatusText failed " + Hex(E_FAIL)));
  EXPECT_NE(Line(0), nullptr);
}

TEST_F(IncomingTest, ReferredCallIsAnnouncedWithItsReferrer) {
  Start();
  fake::FakeSession* s = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:bob@x", "Bob");
  s->isReferred = true;
  s->referredByURI = "sip:carol@x";
  engine.EmitSessionState(s, RTCSS_INCOMING);
  EXPECT_THAT(events->CallTexts(), ElementsAre("IncomingReferredSession(\"Bob\",\"sip:bob@x\",\"sip:carol@x\",0)",
                                               "CallDurationUpdate(\"\",0)"));
  EXPECT_TRUE(TimerRunning(kRingTimer));
}

TEST_F(IncomingTest, TransferRequestHoldsTheCallAndPlacesTheNewOneOnTheLowestFreeLine) {
  Start(3);
  fake::FakeSession* a = Offer("sip:bob@x", "Bob");
  ASSERT_TRUE(ctrl->AcceptCall());
  Emit(a, RTCSS_CONNECTED);
  Forget();

  // The arguments are read here as target, referred-by URI and cookie, as the put_ and
  // AddParticipant expectations below show.
  fake::FakeReferredEvent* ev = engine.EmitReferred(a, "sip:dave@x", "sip:bob@x", "cookie-7");
  EXPECT_TRUE(ev->accepted);
  // Only Hold(0) is expected, so the old call is held, not ended.
  EXPECT_THAT(SessionCalls(a), ElementsAre("Hold(0)"));
  fake::FakeSession* n = engine.LastSession();
  ASSERT_NE(n, a);
  EXPECT_THAT(engine.CallTexts(), ::testing::Contains("client.CreateSession(0, null, null, 0)"));
  // The filter keeps only these three calls, and ElementsAre fixes their order: referrer, then
  // cookie, then participant.
  EXPECT_THAT(SessionCalls(n, {"put_ReferredByURI", "put_ReferCookie", "AddParticipant"}),
              ElementsAre("put_ReferredByURI(\"sip:bob@x\")", "put_ReferCookie(\"cookie-7\")",
                          "AddParticipant(\"sip:dave@x\", \"sip:dave@x\")"));
  ASSERT_NE(Line(1), nullptr);
  EXPECT_EQ(Line(1)->m_pSession, n->AsSession());
  EXPECT_FALSE(Line(1)->m_bIncoming);
  EXPECT_TRUE(LogHas("CreateTransferedSession succeeded"));
  EXPECT_TRUE(LogHas("HandleTransferedSessionEvent succeeded"));
  EXPECT_THAT(events->CallTexts(), IsEmpty());  // the new call shows itself through its states

  Emit(n, RTCSS_INPROGRESS, "Ringing");
  EXPECT_THAT(events->TextsOf({"InProgressSession"}),
              ElementsAre("InProgressSession(1,\"sip:dave@x\",\"Ringing\")"));
}

TEST_F(IncomingTest, TransferWithNoFreeLineEndsTheNewCall) {
  Start(1);
  fake::FakeSession* a = Offer("sip:bob@x", "Bob");
  ASSERT_TRUE(ctrl->AcceptCall());
  Emit(a, RTCSS_CONNECTED);
  Forget();
  engine.EmitReferred(a, "sip:dave@x", "sip:bob@x", "c");
  fake::FakeSession* n = engine.LastSession();
  ASSERT_NE(n, a);
  EXPECT_THAT(SessionCalls(n), ElementsAre("Terminate(0)"));
  EXPECT_EQ(Line(0)->m_pSession, a->AsSession());
  // Its later states find no line and change nothing.
  Emit(n, RTCSS_DISCONNECTED);
  EXPECT_EQ(Line(0)->m_pSession, a->AsSession());
  // Every reference the control took on the lineless session has been given back.
  EXPECT_EQ(n->References(), 0u);
}

// If accepting the refer request fails, the failure is logged, no new session is created and the
// current call is not held.
TEST_F(IncomingTest, RefusedTransferRequestPlacesNothing) {
  Start();
  fake::FakeSession* a = Offer("sip:bob@x", "Bob");
  ASSERT_TRUE(ctrl->AcceptCall());
  Emit(a, RTCSS_CONNECTED);
  // The session count before the refer; an equal count afterwards shows that nothing new was
  // created.
  size_t sessions = engine.Sessions().size();
  auto* ev = engine.ReferredEvent(a, "sip:dave@x", "sip:bob@x", "c");
  ev->Fail("Accept", E_FAIL);
  engine.Emit(ev);
  EXPECT_TRUE(LogHas("Accept failed " + Hex(E_FAIL)));
  EXPECT_EQ(engine.Sessions().size(), sessions);
  EXPECT_THAT(SessionCalls(a, {"Hold"}), IsEmpty());
}

}  // namespace
}  // namespace qen::test
