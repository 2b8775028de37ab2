// Two lines with call waiting, and transfers in both directions.
#include "tests/integration/phone/phone_harness.h"

namespace qen::test {
namespace {

class LinesAndTransfer : public PhoneTest {
 protected:
  // Waits for the next IncomingSession and answers whether it came on `line`.
  bool OfferedOn(int line, size_t from) {
    auto e = WaitEvent("IncomingSession", from);
    return e && e->Text().ends_with("," + std::to_string(line) + ")");
  }
};

TEST_F(LinesAndTransfer, CallWaitingSwitchesBetweenTwoCalls) {
  ASSERT_TRUE(LogOn());
  Call(dm::EnableCallWaiting, {Variant::Bool(true)});

  size_t first = Mark();
  ASSERT_TRUE(PhoneDo("202", "dial", Uri("201")));
  ASSERT_TRUE(OfferedOn(0, first));
  ASSERT_TRUE(Call(dm::AcceptCall));
  ASSERT_TRUE(WaitEvent("SessionEstablished", first));
  ASSERT_TRUE(PhoneSaw("202", "CALL_ESTABLISHED"));

  // A second caller while the first call goes on: offered on line 1.
  size_t second = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  ASSERT_TRUE(OfferedOn(1, second)) << Context();
  EXPECT_TRUE(PhoneSaw("203", "CALL_RINGING"));
  EXPECT_EQ(PhoneAudioDirection("202"), "sendrecv") << "the first call is untouched by the offer";

  // Taking it holds the first call.
  size_t taken = Mark();
  ASSERT_TRUE(Call(dm::SwitchToLine, {Variant::I2(1)}));
  ASSERT_TRUE(WaitEvent("SessionHolded", taken, "SessionHolded(0,"));
  ASSERT_TRUE(Call(dm::AcceptCall));
  ASSERT_TRUE(WaitEvent("SessionEstablished", taken, "SessionEstablished(1,\"sip:203@"));
  EXPECT_TRUE(PhoneSaw("203", "CALL_ESTABLISHED"));
  EXPECT_EQ(PhoneAudioDirection("202"), "recvonly");
  EXPECT_EQ(PhoneAudioDirection("203"), "sendrecv");

  // Back to line 0: the second call is held, the first one resumed.
  size_t back = Mark();
  ASSERT_TRUE(Call(dm::SwitchToLine, {Variant::I2(0)}));
  ASSERT_TRUE(WaitEvent("SessionHolded", back, "SessionHolded(1,\"sip:203@"));
  ASSERT_TRUE(WaitEvent("SessionEstablished", back, "SessionEstablished(0,\"sip:202@"));
  EXPECT_TRUE(Eventually([&] { return PhoneAudioDirection("203") == "recvonly"; }, 2s));
  EXPECT_EQ(PhoneAudioDirection("202"), "sendrecv");

  // Each call ends on its own line.
  size_t ending = Mark();
  ASSERT_TRUE(Call(dm::HangupCall));
  ASSERT_TRUE(WaitEvent("SessionDisconnected", ending, "SessionDisconnected(0,"));
  ASSERT_TRUE(PhoneDo("203", "hangup"));
  ASSERT_TRUE(WaitEvent("SessionDisconnected", ending, "SessionDisconnected(1,"));
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(1)}));
}

TEST_F(LinesAndTransfer, TransferHandsTheCallToAnotherPhone) {
  ASSERT_TRUE(LogOn());
  size_t from = Mark();
  ASSERT_TRUE(Dial("202"));
  ASSERT_TRUE(WaitEvent("SessionEstablished", from));
  ASSERT_TRUE(PhoneSaw("202", "CALL_ESTABLISHED"));

  size_t transfer = Mark();
  ASSERT_TRUE(Call(dm::TransferSession, {Variant::Str("204")}));
  EXPECT_TRUE(PhoneSaw("202", "TRANSFER", "204")) << "the phone got no REFER";
  // 202 calls 204 itself; our part of the call ends.
  EXPECT_TRUE(PhoneSaw("204", "CALL_ESTABLISHED", "sip:202@"));
  ASSERT_TRUE(WaitEvent("SessionDisconnected", transfer, "SessionDisconnected(0,"));
  EXPECT_TRUE(InOrder(CallTexts(transfer), {"SessionReferred(0)", "SessionDisconnected(0,\"\")"}));
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));
}

TEST_F(LinesAndTransfer, TransferAskedByTheFarEndPlacesTheReferredCall) {
  ASSERT_TRUE(LogOn());
  size_t from = Mark();
  ASSERT_TRUE(Dial("202"));
  ASSERT_TRUE(WaitEvent("SessionEstablished", from));
  ASSERT_TRUE(PhoneSaw("202", "CALL_ESTABLISHED"));

  // 202 asks us to call 204 instead. The new call takes line 1; it connects
  // on a line that is not the current one, so it is held at once.
  size_t referred = Mark();
  ASSERT_TRUE(PhoneDo("202", "transfer", Uri("204")));
  ASSERT_TRUE(PhoneSaw("204", "CALL_ESTABLISHED", "sip:201@"));
  ASSERT_TRUE(WaitEvent("SessionHolded", referred, "SessionHolded(1,"));
  // 202 ends its call with us once the transfer went through.
  ASSERT_TRUE(WaitEvent("SessionDisconnected", referred, "SessionDisconnected(0,"));
  EXPECT_TRUE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(1)}));
  EXPECT_TRUE(Texts(referred, {"SessionEstablished"}).empty());

  // The host switches to the new call: it is resumed.
  size_t switched = Mark();
  ASSERT_TRUE(Call(dm::SwitchToLine, {Variant::I2(1)}));
  ASSERT_TRUE(WaitEvent("SessionEstablished", switched, "SessionEstablished(1,"));
  EXPECT_TRUE(Eventually([&] { return PhoneAudioDirection("204") == "sendrecv"; }, 2s));
  ASSERT_TRUE(Call(dm::HangupCall));
  EXPECT_TRUE(WaitEvent("SessionDisconnected", switched, "SessionDisconnected(1,"));
  EXPECT_TRUE(PhoneSaw("204", "CALL_CLOSED"));
}

}  // namespace
}  // namespace qen::test
