// Calls the lab's phones place to the control.
#include "tests/integration/phone/phone_harness.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class IncomingCall : public PhoneTest {};

TEST_F(IncomingCall, RingsIsAcceptedAndEndsWhenTheCallerHangsUp) {
  ASSERT_TRUE(LogOn());
  size_t from = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  auto offered = WaitEvent("IncomingSession", from);
  ASSERT_TRUE(offered);
  EXPECT_THAT(offered->Text(), HasSubstr("\"sip:203@127.0.0.1"));
  EXPECT_THAT(offered->Text(), ::testing::EndsWith(",0)"));
  EXPECT_TRUE(PhoneSaw("203", "CALL_RINGING")) << "the caller hears no ringing";
  // Still ringing a moment later: nothing answers on its own.
  host.Run(500ms);
  // After 500 ms, no established or disconnected event may have come, so the call is still only
  // offered.
  EXPECT_TRUE(Texts(from, {"SessionEstablished", "SessionDisconnected"}).empty());

  size_t answered = Mark();
  ASSERT_TRUE(Call(dm::AcceptCall));
  auto established = WaitEvent("SessionEstablished", answered);
  ASSERT_TRUE(established);
  EXPECT_THAT(established->Text(), ::testing::StartsWith("SessionEstablished(0,\"sip:203@127.0.0.1"));
  EXPECT_TRUE(PhoneSaw("203", "CALL_ESTABLISHED", "sip:201@"));
  // A second AcceptCall on the same line must report false.
  EXPECT_FALSE(Call(dm::AcceptCall)) << "an answered call cannot be answered again";

  size_t ending = Mark();
  ASSERT_TRUE(PhoneDo("203", "hangup"));
  ASSERT_TRUE(WaitEvent("SessionDisconnected", ending));
  EXPECT_TRUE(Texts(ending, {"SessionDisconnected"}).front().starts_with("SessionDisconnected(0,"));
  EXPECT_TRUE(Texts(ending, {"WaitingSessionParticipantStaticReset"}).empty()) << "only for calls never answered";
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));
}

TEST_F(IncomingCall, RejectedCallReachesTheCallerAsDeclined) {
  ASSERT_TRUE(LogOn());
  size_t from = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  ASSERT_TRUE(WaitEvent("IncomingSession", from));

  size_t rejected = Mark();
  ASSERT_TRUE(Call(dm::HangupCall));
  ASSERT_TRUE(PhoneSaw("203", "CALL_CLOSED"));
  // 603 is SIP's Decline; the closing event is dumped if another code came back.
  EXPECT_TRUE(Phone("203").Find("CALL_CLOSED", "603")) << Phone("203").Find("CALL_CLOSED")->dump();
  ASSERT_TRUE(WaitEvent("SessionDisconnected", rejected));
  EXPECT_TRUE(InOrder(CallTexts(rejected), {"WaitingSessionParticipantStaticReset(0)", "SessionDisconnected(0,*"}));
  EXPECT_TRUE(Texts(rejected, {"SessionEstablished"}).empty());
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));
}

}  // namespace
}  // namespace qen::test
