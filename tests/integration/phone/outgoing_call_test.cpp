// Calls the control places to the lab's phones.
#include "tests/integration/phone/phone_harness.h"

namespace qen::test {
namespace {

using ::testing::MatchesRegex;

class OutgoingCall : public PhoneTest {};

TEST_F(OutgoingCall, BareExtensionRingsConnectsCountsAndCarriesDtmfAndHold) {
  ASSERT_TRUE(LogOn());
  // Bare gives 203's URI in the form the events report it, as used in the expected texts below.
  const std::string bob = Bare("203");
  size_t from = Mark();
  ASSERT_TRUE(Dial("203", "Bob"));
  ASSERT_TRUE(PhoneSaw("203", "CALL_INCOMING", "sip:201@"));
  ASSERT_TRUE(WaitEvent("InProgressSession", from, "\"Ringing\""));
  // The line already counts as having a session while the call only rings.
  EXPECT_TRUE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));

  ASSERT_TRUE(PhoneDo("203", "accept"));
  ASSERT_TRUE(WaitEvent("SessionEstablished", from));
  // On connect, the line's duration is first reset to empty, then the ringing is reported, and
  // only then the established call.
  EXPECT_TRUE(InOrder(CallTexts(from), {"CallDurationUpdate(\"\",0)", "InProgressSession(0,\"" + bob + "\",\"Ringing\")",
                                        "SessionEstablished(0,\"" + bob + "\")"}));
  EXPECT_TRUE(PhoneSaw("203", "CALL_ESTABLISHED"));

  // The line tick counts the call's time once a second (whole seconds since
  // the connection, so the first tick may still show 00:00:00).
  size_t connected = Mark();
  // Waits up to 5 s for at least three ticks after the connection.
  ASSERT_TRUE(Eventually([&] { return Texts(connected, {"CallDurationUpdate"}).size() >= 3; }, 5s));
  auto ticks = Texts(connected, {"CallDurationUpdate"});
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_THAT(ticks[i], MatchesRegex("CallDurationUpdate\\(\"00:00:0[0-4]\",0\\)"));
    // The durations have a fixed width, so string order matches time order and EXPECT_GT checks
    // that the count goes up.
    if (i > 0) EXPECT_GT(ticks[i], ticks[i - 1]) << "the count goes up";
  }
  // Three strictly rising ticks that start at 00:00:00 or later reach at least 00:00:02, for
  // example 0, 1, 2.
  EXPECT_GE(ticks[2], "CallDurationUpdate(\"00:00:02\",0)");

  for (const char* tone : {"5", "#"}) {
    // Each tone must be sent and must reach 203 as the start of a DTMF tone.
    EXPECT_TRUE(Call(dm::SendDTMF, {Variant::Str(tone)})) << tone;
    EXPECT_TRUE(PhoneSaw("203", "CALL_DTMF_START", tone)) << tone;
  }

  size_t held = Mark();
  ASSERT_TRUE(Call(dm::HoldSession));
  ASSERT_TRUE(WaitEvent("SessionHolded", held));
  EXPECT_EQ(Texts(held, {"SessionHolded"}).front(), "SessionHolded(0,\"" + bob + "\")");
  // When we hold the call, the phone's audio becomes receive-only.
  EXPECT_EQ(PhoneAudioDirection("203"), "recvonly") << "the phone is not held";

  size_t resumed = Mark();
  ASSERT_TRUE(Call(dm::UnHoldSession));
  ASSERT_TRUE(WaitEvent("SessionEstablished", resumed));
  EXPECT_EQ(PhoneAudioDirection("203"), "sendrecv") << "the phone is still held";

  size_t ending = Mark();
  ASSERT_TRUE(Call(dm::HangupCall));
  ASSERT_TRUE(WaitEvent("SessionDisconnected", ending));
  EXPECT_EQ(Texts(ending, {"SessionDisconnected"}), std::vector<std::string>{"SessionDisconnected(0,\"\")"});
  EXPECT_TRUE(PhoneSaw("203", "CALL_CLOSED"));
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));
}

TEST_F(OutgoingCall, FarEndHangsUpThenRedialReachesTheSamePhone) {
  ASSERT_TRUE(LogOn());
  size_t from = Mark();
  ASSERT_TRUE(Dial("202"));
  // The established event must name 202 in its bare form.
  ASSERT_TRUE(WaitEvent("SessionEstablished", from, Bare("202")));
  ASSERT_TRUE(PhoneSaw("202", "CALL_ESTABLISHED", "sip:201@"));

  size_t ending = Mark();
  ASSERT_TRUE(PhoneDo("202", "hangup"));
  ASSERT_TRUE(WaitEvent("SessionDisconnected", ending));
  EXPECT_TRUE(Texts(ending, {"SessionDisconnected"}).front().starts_with("SessionDisconnected(0,"));
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));

  size_t again = Mark();
  ASSERT_TRUE(Call(dm::Redial));
  ASSERT_TRUE(WaitEvent("SessionEstablished", again, Bare("202")));
  // A second CALL_ESTABLISHED on 202 shows that Redial reached the same phone again.
  EXPECT_TRUE(Eventually([&] { return Phone("202").Count("CALL_ESTABLISHED") == 2; }));
  ASSERT_TRUE(Call(dm::HangupCall));
  EXPECT_TRUE(WaitEvent("SessionDisconnected", again));
}

TEST_F(OutgoingCall, UnknownExtensionEndsTheCallAndFreesTheLine) {
  ASSERT_TRUE(LogOn());
  size_t from = Mark();
  // 299 is not a lab phone, so the call must end without ever being established.
  ASSERT_TRUE(Dial("299"));
  ASSERT_TRUE(WaitEvent("SessionDisconnected", from));
  EXPECT_TRUE(Texts(from, {"SessionEstablished"}).empty());
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));
  // The line is free again for the next call.
  size_t next = Mark();
  ASSERT_TRUE(Dial("202"));
  EXPECT_TRUE(WaitEvent("SessionEstablished", next, Bare("202")));
}

}  // namespace
}  // namespace qen::test
