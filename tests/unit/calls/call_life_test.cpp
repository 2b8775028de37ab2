// Calls through their life: offer to hang-up, an outgoing call, call waiting.
#include "tests/unit/calls/calls_fixture.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CallLifeTest : public CallsFixture {};

TEST_F(CallLifeTest, IncomingCallFromOfferToHangup) {
  Start();
  fake::FakeSession* s = Offer("sip:bob@example.com", "Bob");

  EXPECT_THAT(events->CallTexts(),
              ElementsAre("IncomingSession(\"Bob\",\"sip:bob@example.com\",0)", "CallDurationUpdate(\"\",0)"));
  ASSERT_NE(Line(0), nullptr);
  EXPECT_EQ(Line(0)->m_pSession, s->AsSession());
  EXPECT_TRUE(Line(0)->m_bIncoming);
  // The start time is taken when the offer arrives, before any answer.
  EXPECT_EQ(Line(0)->m_dtStart, loop.Now());
  EXPECT_THAT(Rings(), ElementsAre("PlayRing(0, -1)"));
  EXPECT_EQ(loop.TimerPeriod(kRingTimer), 4000u);
  EXPECT_EQ(loop.TimerPeriod(kLineTickTimer), 1000u);

  // Ringing: the engine ring every 4 s, no duration while unanswered.
  Forget();
  // Eight seconds at the 4000 ms period fire the ring timer twice, each time calling PlayRing(0,
  // -1) again; the 1 s line tick also fires but sends no duration while the call is unanswered.
  loop.AdvanceSeconds(8);
  EXPECT_THAT(Rings(), ElementsAre("PlayRing(0, -1)", "PlayRing(0, -1)"));
  EXPECT_THAT(events->CallTexts(), IsEmpty());

  ASSERT_TRUE(ctrl->AcceptCall());
  EXPECT_THAT(SessionCalls(s), ElementsAre("Answer()"));
  engine.Client().volume[RTCAD_MICROPHONE] = 60;
  Forget();
  // Connecting stops the ring with PlayRing(0, 0), writes a call record whose id 100 is the
  // history double's first nextId, and stamps the connect time.
  Emit(s, RTCSS_CONNECTED);
  EXPECT_THAT(events->CallTexts(), ElementsAre("SessionEstablished(0,\"sip:bob@example.com\")"));
  EXPECT_THAT(Rings(), ElementsAre("PlayRing(0, 0)"));
  EXPECT_FALSE(TimerRunning(kRingTimer));
  EXPECT_EQ(engine.Client().volume[RTCAD_MICROPHONE], 59);  // one step lower on each connection
  EXPECT_THAT(history->requests, ElementsAre("InsertCDR(\"sip:bob@example.com\",answered=1,incoming=1,reason=0)"));
  EXPECT_EQ(Line(0)->m_dtConnected, loop.Now());
  EXPECT_EQ(Line(0)->m_lCDRRecordID, 100);

  Forget();
  loop.AdvanceSeconds(3);
  EXPECT_THAT(events->CallTexts(), ElementsAre("CallDurationUpdate(\"00:00:01\",0)", "CallDurationUpdate(\"00:00:02\",0)",
                                               "CallDurationUpdate(\"00:00:03\",0)"));

  Forget();
  // The disconnect completes the record with the last duration shown, then removes the line and
  // stops the tick timer.
  Emit(s, RTCSS_DISCONNECTED);
  EXPECT_THAT(events->CallTexts(), ElementsAre("SessionDisconnected(0,\"\")"));
  EXPECT_THAT(history->requests, ElementsAre("SetCDR_Duartion(id=100,\"sip:bob@example.com\",\"00:00:03\")"));
  EXPECT_EQ(Line(0), nullptr);
  EXPECT_FALSE(TimerRunning(kLineTickTimer));
  EXPECT_TRUE(LogHas("DeliverSessionStateToWindow, RTCSS_DISCONNECTED fired"));

  Forget();
  // With the line gone and its timers stopped, more virtual time produces no event at all, not
  // even the media-settings ones that CallTexts would hide.
  loop.AdvanceSeconds(5);
  EXPECT_THAT(events->Texts(), IsEmpty());
}

TEST_F(CallLifeTest, DurationCountsOnlyOnTheCurrentLineAndPastADay) {
  Start();
  fake::FakeSession* a = Offer("sip:a@x", "A");
  ASSERT_TRUE(ctrl->AcceptCall());
  Emit(a, RTCSS_CONNECTED);
  // A second call connected on line 1 while line 0 stays current.
  fake::FakeSession* b = Offer("sip:b@x", "B");
  Emit(b, RTCSS_CONNECTED);
  Forget();
  Line(0)->m_dtConnected = loop.Now() - DateTimeSpan(1, 0, 59, 59);
  loop.AdvanceSeconds(1);
  EXPECT_THAT(events->TextsOf({"CallDurationUpdate"}), ElementsAre("CallDurationUpdate(\"25:00:00\",0)"));
}

TEST_F(CallLifeTest, OutgoingCallRingbackAndConnection) {
  Start();
  // A bare address is kept as the URI and appears verbatim in the events and the call record.
  fake::FakeSession* s = PlaceCall("10.0.0.7");
  ASSERT_NE(s, nullptr);
  Forget();

  Emit(s, RTCSS_INPROGRESS);  // no text, no ringing yet
  Emit(s, RTCSS_INPROGRESS, "ringing");
  Emit(s, RTCSS_INPROGRESS, "Trying again");  // once it rang, every report shows "Ringing"
  // The empty duration update follows only the first progress report; a report without text shows
  // "Session Progress".
  EXPECT_THAT(events->CallTexts(),
              ElementsAre("InProgressSession(0,\"10.0.0.7\",\"Session Progress\")", "CallDurationUpdate(\"\",0)",
                          "InProgressSession(0,\"10.0.0.7\",\"ringing\")",
                          "InProgressSession(0,\"10.0.0.7\",\"Ringing\")"));
  EXPECT_EQ(Line(0)->m_bstrParticipantURI.Utf8(), "10.0.0.7");
  EXPECT_EQ(Line(0)->m_dtStart, loop.Now());
  EXPECT_THAT(Rings(), ElementsAre("PlayRing(0, -1)"));
  // Ringback uses the same PlayRing arguments as an incoming ring, on its own 4 s timer.
  EXPECT_EQ(loop.TimerPeriod(kRingbackTimer), 4000u);

  // No Forget here, so the first PlayRing is still listed and one 4 s period adds exactly one
  // more.
  loop.AdvanceSeconds(4);
  EXPECT_THAT(Rings(), ElementsAre("PlayRing(0, -1)", "PlayRing(0, -1)"));

  Forget();
  Emit(s, RTCSS_CONNECTED);
  EXPECT_THAT(Rings(), ElementsAre("PlayRing(0, 0)"));
  EXPECT_FALSE(TimerRunning(kRingbackTimer));
  EXPECT_THAT(events->CallTexts(), ElementsAre("SessionEstablished(0,\"10.0.0.7\")"));
  EXPECT_THAT(history->requests, ElementsAre("InsertCDR(\"10.0.0.7\",answered=1,incoming=0,reason=0)"));
}

TEST_F(CallLifeTest, CallWaitingOnThreeLines) {
  Start(3);
  fake::FakeSession* a = Offer("sip:a@x", "A");
  ASSERT_TRUE(ctrl->AcceptCall());
  Emit(a, RTCSS_CONNECTED);
  Forget();

  // The second call lands on the lowest free line and beeps every 8 s.
  fake::FakeSession* b = Offer("sip:b@x", "B");
  EXPECT_THAT(events->TextsOf({"IncomingSession"}), ElementsAre("IncomingSession(\"B\",\"sip:b@x\",1)"));
  EXPECT_THAT(wave.played, ElementsAre(WaitingRingPath()));
  EXPECT_THAT(Rings(), IsEmpty());
  // With a call already connected, the waiting call plays the wave file at once instead of the
  // engine ring, at double the period.
  EXPECT_EQ(loop.TimerPeriod(kRingTimer), 8000u);
  loop.AdvanceSeconds(8);
  EXPECT_THAT(wave.played, ElementsAre(WaitingRingPath(), WaitingRingPath()));
  EXPECT_EQ(wave.closeAllCount, 2);  // each beep starts from a closed player
  EXPECT_EQ(events->Count("CallDurationUpdate"), 9u);  // line 0 only: "" for line 1, then 8 ticks
  EXPECT_THAT(events->TextsOf({"CallDurationUpdate"}).back(), "CallDurationUpdate(\"00:00:08\",0)");

  // Take the waiting call: line 0 goes on hold, the offer is announced again.
  Forget();
  // Switching to a ringing line asks the engine to hold the current call and announces the offer
  // again; the hold counts only once RTCSS_HOLD arrives.
  ASSERT_TRUE(ctrl->SwitchToLine(1));
  EXPECT_THAT(SessionCalls(a), ElementsAre("Hold(0)"));
  EXPECT_THAT(events->CallTexts(), ElementsAre("IncomingSession(\"B\",\"sip:b@x\",1)"));
  Emit(a, RTCSS_HOLD);
  ASSERT_TRUE(ctrl->AcceptCall());
  Forget();
  Emit(b, RTCSS_CONNECTED);
  EXPECT_THAT(events->CallTexts(), ElementsAre("SessionEstablished(1,\"sip:b@x\")"));
  EXPECT_EQ(wave.closeAllCount, 3);  // the beep stops
  EXPECT_FALSE(TimerRunning(kRingTimer));

  // Back to line 0: line 1 is held, line 0 resumed.
  Forget();
  // The 00:00:08 update comes with the switch itself, since no virtual time has passed since the 8
  // s advance.
  ASSERT_TRUE(ctrl->SwitchToLine(0));
  EXPECT_THAT(SessionCalls(b), ElementsAre("Hold(0)"));
  EXPECT_THAT(SessionCalls(a), ElementsAre("UnHold(0)"));
  Emit(b, RTCSS_HOLD);
  Emit(a, RTCSS_CONNECTED);
  EXPECT_THAT(events->CallTexts(), ElementsAre("CallDurationUpdate(\"00:00:08\",0)", "SessionHolded(1,\"sip:b@x\")",
                                               "SessionEstablished(0,\"sip:a@x\")"));
  EXPECT_THAT(history->requests, IsEmpty());  // a reconnection writes no new record
}

TEST_F(CallLifeTest, RingTurnsToBeepAndBackAsCallsConnectAndEnd) {
  Start(3);
  fake::FakeSession* a = Offer("sip:a@x", "A");
  fake::FakeSession* b = Offer("sip:b@x", "B");
  // Two offers and no connected call: the ring keeps the normal 4 s period.
  EXPECT_EQ(loop.TimerPeriod(kRingTimer), 4000u);

  // Answering line 0 while line 1 still rings: the ring becomes the beep.
  ASSERT_TRUE(ctrl->AcceptCall());
  Forget();
  Emit(a, RTCSS_CONNECTED);
  EXPECT_THAT(Rings(), IsEmpty());  // the other line still rings, so nothing is stopped
  EXPECT_EQ(loop.TimerPeriod(kRingTimer), 8000u);
  loop.AdvanceSeconds(8);
  // The switch plays nothing at once: the single file comes from the 8 s timer.
  EXPECT_THAT(wave.played, ElementsAre(WaitingRingPath()));
  EXPECT_THAT(Rings(), IsEmpty());

  // Hanging up the connected call: the waiting call rings normally again.
  ASSERT_TRUE(ctrl->HangupCall());
  EXPECT_THAT(SessionCalls(a), ElementsAre("Terminate(0)"));
  Emit(a, RTCSS_DISCONNECTED);
  // After the hang-up only the unanswered offer remains, so the ring period goes back to 4 s.
  EXPECT_EQ(loop.TimerPeriod(kRingTimer), 4000u);
  Forget();
  loop.AdvanceSeconds(4);
  EXPECT_THAT(Rings(), ElementsAre("PlayRing(0, -1)"));

  // The caller gives up: the ring stops and the host clears the waiting caller.
  Forget();
  // The unanswered caller's record is written at its disconnect with answered=0, and the host gets
  // the waiting-caller reset before the disconnect event.
  Emit(b, RTCSS_DISCONNECTED);
  EXPECT_THAT(Rings(), ElementsAre("PlayRing(0, 0)"));
  EXPECT_FALSE(TimerRunning(kRingTimer));
  EXPECT_FALSE(TimerRunning(kLineTickTimer));
  EXPECT_THAT(events->CallTexts(),
              ElementsAre("WaitingSessionParticipantStaticReset(1)", "SessionDisconnected(1,\"\")"));
  EXPECT_THAT(history->requests, ElementsAre("InsertCDR(\"sip:b@x\",answered=0,incoming=1,reason=0)"));
}

TEST_F(CallLifeTest, ConnectionOnALineThatIsNotCurrentIsHeld) {
  Start(2);
  Offer("sip:a@x", "A");
  fake::FakeSession* b = Offer("sip:b@x", "B");
  Forget();
  Emit(b, RTCSS_CONNECTED);
  EXPECT_THAT(SessionCalls(b), ElementsAre("Hold(0)"));
  Emit(b, RTCSS_HOLD);
  EXPECT_THAT(events->CallTexts(), ElementsAre("SessionHolded(1,\"sip:b@x\")"));
}

TEST_F(CallLifeTest, OtherStatesAreReportedWithoutChangingTheLine) {
  Start(2);
  Offer("sip:a@x", "A");
  fake::FakeSession* s = Offer("sip:b@x", "B");  // line 1, not current
  Forget();
  Emit(s, RTCSS_IDLE);
  Emit(s, RTCSS_ANSWERING);
  Emit(s, RTCSS_HOLD);
  Emit(s, RTCSS_REFER);
  // A repeated RTCSS_INCOMING on a line that already exists sends no event, nor does the cast
  // value 42 below.
  Emit(s, RTCSS_INCOMING);
  Emit(s, static_cast<RTC_SESSION_STATE>(42));
  EXPECT_THAT(events->Texts(), ElementsAre("IdleSession(1)", "SessionAnswering(1)", "SessionHolded(1,\"sip:b@x\")",
                                           "SessionReferred(1)"));
  ASSERT_NE(Line(1), nullptr);
  // None of these states counts as a connection, so the line keeps m_bNotYetConnected and no call
  // record is written.
  EXPECT_TRUE(Line(1)->m_bNotYetConnected);
  EXPECT_THAT(history->requests, IsEmpty());
}

TEST_F(CallLifeTest, RecordingIsStoppedBeforeTheLineGoes) {
  Start();
  fake::FakeSession* s = Offer("sip:a@x", "A");
  ASSERT_TRUE(ctrl->AcceptCall());
  Emit(s, RTCSS_CONNECTED);
  // Marks the line as recording without the recording feature; the double appends a marker when
  // the line or its session is already gone, so the plain entry shows the stop ran first.
  Line(0)->m_bRecording = 1;
  Emit(s, RTCSS_DISCONNECTED);
  EXPECT_THAT(recording.stops, ElementsAre("StopRecording(0,keep)"));
  EXPECT_EQ(Line(0), nullptr);
}

}  // namespace
}  // namespace qen::test
