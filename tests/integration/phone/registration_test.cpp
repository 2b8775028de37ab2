// Logging on and off at the lab's registrar, and the re-login after a rejection.
#include "tests/integration/phone/phone_harness.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;

class Registration : public PhoneTest {};

// Only the logon and logoff events are compared, so other events may come between them.
TEST_F(Registration, LogsOnAndOff) {
  size_t from = Mark();
  ASSERT_TRUE(LogOn("201"));
  EXPECT_THAT(Texts(from, {"UserLoggingOn", "UserLoggedOn", "UserLoginFailed"}),
              ElementsAre("UserLoggingOn()", "UserLoggedOn(\"201\")"));
  EXPECT_TRUE(lab().IsRegistered("201"));

  from = Mark();
  ASSERT_TRUE(Call(dm::LogOff));
  ASSERT_TRUE(WaitEvent("UserLoggedOff", from)) << Context();
  EXPECT_THAT(Texts(from, {"UserLoggingOff", "UserLoggedOff", "ServerLoggedUserOff", "UserLoginFailed"}),
              ElementsAre("UserLoggingOff()", "UserLoggedOff()"));
  EXPECT_FALSE(lab().IsRegistered("201"));
}

TEST_F(Registration, WrongPasswordFailsThenTheReloginSucceedsOnceTheRegistrarAcceptsIt) {
  struct Restore {
    SipLab& lab;
    // The destructor puts back the password pw209 even when an ASSERT leaves the test early.
    ~Restore() { lab.AddUser("209", "pw209"); }
  } restore{lab()};
  // Drops any contact for 209 left by an earlier run, so the test starts unregistered.
  lab().DropRegistration("209");
  size_t from = Mark();
  ASSERT_TRUE(Call(dm::Login, {Variant::Str("209"), Variant::Str("not-pw209"), Variant::Str(lab().Registrar()),
                               Variant::Str("UDP")}));
  ASSERT_TRUE(WaitEvent("UserLoginFailed", from));
  EXPECT_THAT(Texts(from, {"UserLoggingOn", "UserLoggedOn", "UserLoginFailed"}),
              ElementsAre("UserLoggingOn()", "UserLoginFailed()"));
  EXPECT_FALSE(lab().IsRegistered("209"));

  // The registrar now takes that password: the next re-login tick (5 s) gets through.
  ASSERT_TRUE(lab().AddUser("209", "not-pw209"));
  // The mark is taken after the registrar changes, so the failure recorded earlier is not counted
  // again.
  size_t fixed = Mark();
  // Waiting 12 s gives room for more than one re-login tick.
  ASSERT_TRUE(WaitEvent("UserLoggedOn", fixed, "", 12s));
  EXPECT_THAT(Texts(fixed, {"UserLoggingOn", "UserLoggedOn", "UserLoginFailed"}),
              ElementsAre("UserLoggingOn()", "UserLoggedOn(\"209\")"));
  EXPECT_TRUE(lab().IsRegistered("209"));

}

}  // namespace
}  // namespace qen::test
