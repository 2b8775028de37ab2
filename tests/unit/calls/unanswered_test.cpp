// Calls nobody answers: the 50-second rule and forwarding on no answer, in virtual time.
#include "tests/unit/calls/calls_fixture.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds a helper that turns on only no-answer forwarding, to the fixed target sip:voicemail@x.
class UnansweredTest : public CallsFixture {
 protected:
  // The period is in seconds, as the tests show by advancing the clock by it.
  void SetNoAnswerForward(int16_t period) {
    ASSERT_TRUE(ctrl->SetForwardSettings(VARIANT_FALSE, BStr(), VARIANT_FALSE, BStr(), VARIANT_TRUE,
                                         BStr::FromUtf8("sip:voicemail@x"), period));
  }
};

// terminate is the exact session call expected when the 50 s rule fires, which differs between the
// two directions.
struct TimeoutCase {
  const char* name;
  bool outgoing;
  const char* terminate;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class UnansweredTimeoutTest : public UnansweredTest, public ::testing::WithParamInterface<TimeoutCase> {};

// An unanswered call is ended exactly 50 s after its clock starts. An outgoing call gets
// Terminate(0) with reason NORMAL; an incoming one gets Terminate(4) with reason TIMEOUT. Once
// disconnected, the line is freed, the line tick stops, and the history entry carries the matching
// reason, 0 or 4.
TEST_P(UnansweredTimeoutTest, EndsTheCallFiftySecondsAfterItStarted) {
  Start();
  fake::FakeSession* s;
  if (GetParam().outgoing) {
    s = PlaceCall("10.0.0.7");
    ASSERT_NE(s, nullptr);
    Emit(s, RTCSS_INPROGRESS, "Ringing");  // the call's clock starts here
  } else {
    s = Offer("sip:bob@x", "Bob");
  }
  // At 49 s the call is still untouched, which pins the deadline to the 50th second.
  loop.AdvanceSeconds(49);
  EXPECT_THAT(SessionCalls(s), IsEmpty());
  loop.AdvanceSeconds(1);
  EXPECT_THAT(SessionCalls(s), ElementsAre(GetParam().terminate));
  EXPECT_EQ(Line(0)->m_lTerminateReason, GetParam().outgoing ? RTCTR_NORMAL : RTCTR_TIMEOUT);

  Emit(s, RTCSS_DISCONNECTED);
  EXPECT_EQ(Line(0), nullptr);
  // With the only line gone, the line tick timer is no longer running.
  EXPECT_FALSE(TimerRunning(kLineTickTimer));
  EXPECT_THAT(history->requests.back(),
              GetParam().outgoing ? "InsertCDR(\"10.0.0.7\",answered=0,incoming=0,reason=0)"
                                  : "InsertCDR(\"sip:bob@x\",answered=0,incoming=1,reason=4)");
}

INSTANTIATE_TEST_SUITE_P(Calls, UnansweredTimeoutTest,
                         ::testing::Values(TimeoutCase{"Outgoing", true, "Terminate(0)"},
                                           TimeoutCase{"Incoming", false, "Terminate(4)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An outgoing call that never rang has no start time: nothing to time it from.
TEST_F(UnansweredTest, OutgoingCallThatNeverRangIsNotTimedOut) {
  Start();
  fake::FakeSession* other = Offer("sip:a@x", "A");  // keeps the line tick running
  ASSERT_TRUE(ctrl->AcceptCall());
  Emit(other, RTCSS_CONNECTED);
  ASSERT_TRUE(ctrl->SwitchToLine(1));
  fake::FakeSession* s = PlaceCall("10.0.0.7");
  ASSERT_NE(s, nullptr);
  // "Trying" is used here instead of the "Ringing" that starts the clock in the test above.
  Emit(s, RTCSS_INPROGRESS, "Trying");
  loop.AdvanceSeconds(5);
  EXPECT_THAT(SessionCalls(s), IsEmpty());
}

// The parameter is the no-answer forwarding period in seconds.
class NoAnswerForwardTest : public UnansweredTest, public ::testing::WithParamInterface<int> {};

// Periods of a minute or more forward at their time, like shorter ones.
TEST_P(NoAnswerForwardTest, ForwardsAtThePeriodAndIsNeverTimedOut) {
  const int period = GetParam();
  Start();
  SetNoAnswerForward(static_cast<int16_t>(period));
  fake::FakeSession* s = Offer("sip:bob@x", "Bob");
  Forget();
  // One second before the period, nothing has been asked of the session.
  loop.AdvanceSeconds(period - 1);
  EXPECT_THAT(SessionCalls(s), IsEmpty());  // in particular no time-out at 50 s
  loop.AdvanceSeconds(1);
  EXPECT_THAT(SessionCalls(s), ElementsAre("Forward(\"sip:voicemail@x\")"));
  EXPECT_THAT(events->TextsOf({"SessionForwardSucceeded"}), ElementsAre("SessionForwardSucceeded(\"sip:bob@x\")"));

  Forget();
  Emit(s, RTCSS_DISCONNECTED);
  EXPECT_THAT(events->CallTexts(), ElementsAre("WaitingSessionParticipantStaticReset(0)",
                                               "SessionNoAnswerForwardSucceeded(\"sip:bob@x\",0)"));
  EXPECT_EQ(Line(0), nullptr);
}

// 60 and 90 lie past the 50 s rule, which shows that a call waiting to be forwarded is never timed
// out.
INSTANTIATE_TEST_SUITE_P(Calls, NoAnswerForwardTest, ::testing::Values(20, 60, 90));

// With a 20 s period and Forward always failing, the forward is retried on every tick and each
// failure is reported. At 50 s the call is ended as timed out, and no forwarded URI is kept. The
// disconnect then reports a plain SessionDisconnected, not a forward.
TEST_F(UnansweredTest, FailingForwardIsRetriedUntilTheFiftySecondRule) {
  Start();
  SetNoAnswerForward(20);
  fake::FakeSession* s = Offer("sip:bob@x", "Bob");
  s->Fail("Forward", E_FAIL);
  loop.AdvanceSeconds(49);
  EXPECT_EQ(SessionCalls(s, {"Forward"}).size(), 30u);  // every tick from 20 s to 49 s
  EXPECT_THAT(SessionCalls(s, {"Terminate"}), IsEmpty());
  EXPECT_EQ(events->Count("SessionForwardFailed"), 30u);
  loop.AdvanceSeconds(1);
  EXPECT_THAT(SessionCalls(s, {"Terminate"}), ElementsAre("Terminate(4)"));
  // The forwarded URI stays null because no Forward ever succeeded.
  EXPECT_TRUE(Line(0)->m_bstrForwardedURI.IsNull());

  Emit(s, RTCSS_DISCONNECTED);
  EXPECT_EQ(events->Count("SessionNoAnswerForwardSucceeded"), 0u);
  EXPECT_THAT(events->TextsOf({"SessionDisconnected"}), ElementsAre("SessionDisconnected(0,\"\")"));
}

}  // namespace
}  // namespace qen::test
