// Forwarding (always, on busy) and do-not-disturb, seen from the callers.
#include "tests/integration/phone/phone_harness.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds only the Forward helper to PhoneTest.
class ForwardingAndDnd : public PhoneTest {
 protected:
  bool Forward(bool always, const std::string& alwaysUri, bool busy, const std::string& busyUri) {
    // SetForwardSettings takes seven arguments. Here only the always and on-busy flags and URIs
    // vary, and the last three are always false, empty and 0.
    return Call(dm::SetForwardSettings, {Variant::Bool(always), Variant::Str(alwaysUri), Variant::Bool(busy),
                                         Variant::Str(busyUri), Variant::Bool(false), Variant::Str(""),
                                         Variant::I2(0)});
  }
};

TEST_F(ForwardingAndDnd, ForwardAlwaysSendsTheCallerToTheTarget) {
  ASSERT_TRUE(LogOn());
  ASSERT_TRUE(Forward(true, Uri("204"), false, ""));
  size_t from = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  auto forwarded = WaitEvent("SessionForwardSucceeded", from);
  ASSERT_TRUE(forwarded);
  // Once forward-always is set, the caller is redirected before the host is ever offered the call.
  EXPECT_THAT(forwarded->Text(), ::testing::StartsWith("SessionForwardSucceeded(\"sip:203@"))
      << "the event names the caller";
  // baresip follows the redirect and reaches 204.
  EXPECT_TRUE(PhoneSaw("204", "CALL_ESTABLISHED", "sip:203@"));
  EXPECT_TRUE(PhoneSaw("203", "CALL_ESTABLISHED"));
  host.Run(200ms);
  // host.Run gives late events 200 ms to arrive. The forwarded call must never have been offered,
  // connected or reported as a failed forward.
  EXPECT_THAT(Texts(from, {"IncomingSession", "SessionEstablished", "SessionForwardFailed"}), IsEmpty());
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));
}

TEST_F(ForwardingAndDnd, BusyCallIsRefusedOrForwardedWhenOnBusyForwardingIsOn) {
  ASSERT_TRUE(LogOn());
  // Call waiting is off: one call makes the phone busy.
  Call(dm::EnableCallWaiting, {Variant::Bool(false)});
  size_t from = Mark();
  ASSERT_TRUE(Dial("202"));
  ASSERT_TRUE(WaitEvent("SessionEstablished", from));

  size_t busy = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  ASSERT_TRUE(PhoneSaw("203", "CALL_CLOSED"));
  // 486 is SIP's Busy Here; on failure the closing event is dumped to show the code that came
  // back.
  EXPECT_TRUE(Phone("203").Find("CALL_CLOSED", "486")) << Phone("203").Find("CALL_CLOSED")->dump();
  host.Run(200ms);
  EXPECT_THAT(Texts(busy, {"IncomingSession", "SessionHolded", "SessionDisconnected"}), IsEmpty());

  ASSERT_TRUE(Forward(false, "", true, Uri("204")));
  // The first call's CALL_CLOSED is cleared so that later lookups on 203 see only the second call.
  Phone("203").ClearEvents();
  size_t forwarded = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  ASSERT_TRUE(WaitEvent("SessionForwardSucceeded", forwarded, "sip:203@"));
  EXPECT_TRUE(PhoneSaw("204", "CALL_ESTABLISHED", "sip:203@"));
  // Our own call goes on untouched.
  EXPECT_THAT(Texts(forwarded, {"IncomingSession", "SessionHolded", "SessionDisconnected"}), IsEmpty());
  // The established call with 202 must still be two-way, that is, not held by the forwarding.
  EXPECT_EQ(PhoneAudioDirection("202"), "sendrecv");
}

TEST_F(ForwardingAndDnd, DoNotDisturbRefusesWithoutRinging) {
  ASSERT_TRUE(LogOn());
  Call(dm::SetDNDState, {Variant::Bool(true)});
  size_t from = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  ASSERT_TRUE(PhoneSaw("203", "CALL_CLOSED"));
  // 480 is SIP's Temporarily Unavailable, and 203 must never have reached an established call.
  EXPECT_TRUE(Phone("203").Find("CALL_CLOSED", "480")) << Phone("203").Find("CALL_CLOSED")->dump();
  EXPECT_FALSE(Phone("203").Find("CALL_ESTABLISHED"));
  // Even without ringing, the host still gets a SessionDisconnected for the refused call.
  ASSERT_TRUE(WaitEvent("SessionDisconnected", from));
  EXPECT_THAT(Texts(from, {"IncomingSession", "IncomingReferredSession", "SessionEstablished"}), IsEmpty());
  EXPECT_FALSE(Call(dm::IsThereAnEstablishedSession, {Variant::I2(0)}));

  // Turned off again, the next call rings.
  Call(dm::SetDNDState, {Variant::Bool(false)});
  // Clearing 203's events keeps the first call's CALL_CLOSED out of later lookups.
  Phone("203").ClearEvents();
  size_t again = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  EXPECT_TRUE(WaitEvent("IncomingSession", again));
}

}  // namespace
}  // namespace qen::test
