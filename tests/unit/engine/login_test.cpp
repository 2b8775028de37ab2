// Logging on and off, the registration states and the re-login timer.
#include <gmock/gmock.h>

#include "control/call_timers.h"
#include "tests/support/control_fixture.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test starts from an initialized control with the host events, the log and the engine's
// recorded calls emptied. Expectations therefore see only what the test body triggers, not the
// start-up traffic of Initialize.
class LoginTest : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    // An ASSERT in SetUp stops the test before its body, so no test runs against a control whose
    // start-up failed.
    ASSERT_TRUE(Initialize());
    events->Clear();
    ClearLog();
    engine.ClearCalls();
  }
  // Logs on as "alice" with password "secret". Login reports success as a nonzero value, so the
  // comparison turns it into a bool. Without arguments the transport is "UDP" and the server
  // "pbx.example.com".
  bool Login(const std::string& transport = "UDP", const std::string& server = "pbx.example.com") {
    return ctrl->Login(BStr::FromUtf8("alice"), BStr::FromUtf8("secret"), BStr::FromUtf8(server),
                       BStr::FromUtf8(transport)) != 0;
  }
  // Text of the calls made on the engine, without the media-settings reads.
  std::vector<std::string> EngineCalls() const {
    std::vector<std::string> out;
    // The match is by substring, so any call whose text contains one of the four names anywhere is
    // dropped, whatever object it was made on.
    for (const auto& t : engine.EngineCallTexts())
      if (t.find("get_Volume") == std::string::npos && t.find("get_AudioMuted") == std::string::npos &&
          t.find("get_MediaCapabilities") == std::string::npos && t.find("get_ActiveMedia") == std::string::npos)
        out.push_back(t);
    return out;
  }
};

// ---- Login -------------------------------------------------------------------------------

struct TransportCase {
  // The transport text handed to Login, in the letter case under test.
  const char* name;
  // The transport value the profile request must carry for that name.
  int32_t number;
};

class TransportTest : public LoginTest, public ::testing::WithParamInterface<TransportCase> {};

// Besides the transport, checks the other GetProfile fields. The URI is the account joined to the
// server with '@', and the cookie is 0.
TEST_P(TransportTest, MapsTheTransportNameWhateverItsCase) {
  ASSERT_TRUE(Login(GetParam().name));
  ASSERT_TRUE(engine.LastProfileRequest().has_value());
  const auto& req = *engine.LastProfileRequest();
  EXPECT_EQ(req.transport, GetParam().number);
  EXPECT_EQ(req.account, "alice");
  EXPECT_EQ(req.password, "secret");
  EXPECT_EQ(req.uri, "alice@pbx.example.com");
  EXPECT_EQ(req.server, "pbx.example.com");
  EXPECT_EQ(req.cookie, 0);
}

// Each name appears in two letter cases that must map to the same value: UDP 1, TCP 2, TLS 4. The
// lambda names each instance after its transport text, which works because gtest names are
// case-sensitive ("UDP" and "udp" differ).
INSTANTIATE_TEST_SUITE_P(Names, TransportTest,
                         ::testing::Values(TransportCase{"UDP", 1}, TransportCase{"udp", 1}, TransportCase{"TCP", 2},
                                           TransportCase{"tcp", 2}, TransportCase{"TLS", 4}, TransportCase{"Tls", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginTest, AnUnknownTransportIsPassedAsZeroAndTheRefusalFailsTheLogin) {
  // No EmitProfileObtained follows, so the control holds no profile and the next Login goes to the
  // engine again.
  ASSERT_TRUE(Login("UDP", "old.example.com"));  // accepted, but no profile came back
  // Emptied so the only log line left is the one from the refused second attempt.
  ClearLog();

  // The engine has no transport 0 and refuses the request, as the real one does.
  EXPECT_FALSE(Login("SCTP", "new.example.com"));
  // "SCTP" is not a known name, so the request carries 0.
  EXPECT_EQ(engine.LastProfileRequest()->transport, 0);
  EXPECT_THAT(LogEntries(), ElementsAre("GetProfile failed 80070057"));
  // The arguments are kept for the retries; the server is not taken.
  EXPECT_EQ(ctrl->m_strTransport, "SCTP");
  EXPECT_EQ(ctrl->m_strServerAddress, "new.example.com");
  // m_strServer still names the server of the first, accepted login.
  EXPECT_EQ(ctrl->m_strServer, "old.example.com");
}

// Once EmitProfileObtained has given the control a profile, a repeated Login returns success and
// only logs. Compare the log-off test, where Login asks the engine again after the profile is
// given up.
TEST_F(LoginTest, ASecondLoginWhileAProfileIsHeldDoesNotAskTheEngine) {
  ASSERT_TRUE(Login());
  engine.EmitProfileObtained();
  // Drops the calls made while the profile event was handled, so the emptiness check below
  // concerns the second Login alone.
  engine.ClearCalls();
  ClearLog();
  EXPECT_TRUE(Login());
  EXPECT_THAT(LogEntries(), ElementsAre("Already logged on"));
  EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(LoginTest, LoginBeforeInitializeIsRefusedAndStoresNothing) {
  // Drops the fixture's initialized control, so the control built below has never run Initialize.
  DestroyControl();
  HRESULT hr;
  ControlEnvironment env;
  // The fixture's loop serves as both message loop and clock, and the engine factory comes from
  // the test engine.
  env.loop = &loop;
  env.clock = &loop;
  env.engineFactory = &engine.Factory();
  ctrl = CQENPhoneOCXCtrl::Create(env, &hr);
  ASSERT_NE(ctrl, nullptr);
  // Without Initialize there is nothing to log on with, so Login fails before storing the user
  // name. LogOff still reports success.
  EXPECT_FALSE(Login());
  EXPECT_EQ(ctrl->m_strUserName, "");
  EXPECT_TRUE(ctrl->LogOff()) << "nothing to log off from";
}

// ---- the whole log-on ------------------------------------------------------------------------

TEST_F(LoginTest, AGoodLogOnRegistersAndTellsTheHost) {
  // Login by itself records the server but fires no host event.
  ASSERT_TRUE(Login());
  EXPECT_EQ(ctrl->m_strServer, "pbx.example.com");
  EXPECT_THAT(events->Texts(), IsEmpty()) << "registration is reported by the engine's events";

  // The profile, then the two registration states, in the order a real log-on produces them. The
  // profile event is kept so the expected call texts can use its label.
  auto* profileEvent = engine.EmitProfileObtained();
  engine.EmitRegistration(RTCRS_REGISTERING);
  engine.EmitRegistration(RTCRS_REGISTERED);

  // The label is the text the test engine uses to name this profile object inside recorded call
  // texts.
  const std::string profile = profileEvent->profile->Label();
  // GetProfile goes out with transport 1 and cookie 0. When the profile arrives it is configured,
  // presence and the profile are enabled, and the user account is read.
  EXPECT_THAT(EngineCalls(),
              ElementsAre("client.GetProfile(\"alice\", \"secret\", \"alice@pbx.example.com\", \"pbx.example.com\", 1, 0)",
                          profile + ".put_AllowedAuth(2)",
                          "client.EnablePresenceEx(" + profile + ", \"infoagent_watchers.xml\", 0)",
                          "client.EnableProfileEx(" + profile + ", 15, 0)", profile + ".get_UserAccount()"));
  // UserLoggingOn comes from RTCRS_REGISTERING and UserLoggedOn, with the user name, from
  // RTCRS_REGISTERED.
  EXPECT_THAT(events->Texts(), ElementsAre("UserLoggingOn()", "UserLoggedOn(\"alice\")"));
  EXPECT_EQ(ctrl->m_strLoggedUserURI, "alice@pbx.example.com");
  // Each handled engine event ends with its own "Handle...Event succeeded" line. Each registration
  // state is logged by name with its status code, here 0.
  EXPECT_THAT(LogEntries(), ElementsAre("Login succeeded", "EnablePresence succeeded", "EnableProfile succeeded",
                                        "HandleProfileEvent succeeded", "RTCRS_REGISTERING 0",
                                        "HandleRegisterEvent succeeded", "RTCRS_REGISTERED 0",
                                        "HandleRegisterEvent succeeded"));
  // A successful registration leaves no re-login timer behind.
  EXPECT_FALSE(ctrl->IsControlTimerRunning(kReloginTimer));
}

// A profile event that reports a refusal leaves m_pProfile null. It fires no host event, adds
// nothing to the log after the login and starts no retry.
TEST_F(LoginTest, ARefusedProfileRequestIsOnlyLogged) {
  ASSERT_TRUE(Login());
  engine.EmitProfileObtained(0, 0x193);
  EXPECT_EQ(Manager()->m_pProfile, nullptr);
  EXPECT_THAT(events->Texts(), IsEmpty());
  EXPECT_THAT(LogEntries(), ElementsAre("Login succeeded"));
  EXPECT_FALSE(ctrl->IsControlTimerRunning(kReloginTimer)) << "no retry for a refused profile";
}

TEST_F(LoginTest, ARejectedRegistrationRetriesEveryFiveSecondsUntilRegistered) {
  ASSERT_TRUE(Register());
  auto* call = PutCall(0, RTCSS_CONNECTED);
  events->Clear();
  ClearLog();
  engine.ClearCalls();

  // The status 403 appears in the log as "193", its hexadecimal form.
  engine.EmitRegistration(RTCRS_REJECTED, 403);
  EXPECT_THAT(events->Texts(), ElementsAre("UserLoginFailed()"));
  EXPECT_EQ(ctrl->m_strLoggedUserURI, "");
  EXPECT_EQ(Manager()->m_pProfile, nullptr) << "each retry asks for a fresh profile";
  EXPECT_EQ(call->References(), 1u);
  EXPECT_EQ(Line(0)->m_lTerminateReason, RTCTR_SHUTDOWN);
  EXPECT_TRUE(ctrl->IsControlTimerRunning(kReloginTimer));
  // The period is in milliseconds: 5000 is five seconds.
  EXPECT_EQ(loop.TimerPeriod(kReloginTimer), 5000u);
  auto log = LogEntries();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "RTCRS_REJECTED/ERROR 193");
  EXPECT_FALSE(LogHas("HandleRegisterEvent succeeded")) << "status 403 is not a success";

  // Emptied so the GetProfile count below covers only what the timer tick does.
  engine.ClearCalls();
  // One five-second advance fires the timer once, which gives exactly one GetProfile.
  loop.AdvanceSeconds(5);
  EXPECT_EQ(engine.CallsTo("GetProfile").size(), 1u) << "the tick logs on again with the stored arguments";
  engine.EmitProfileObtained();
  engine.EmitRegistration(RTCRS_REGISTERED);
  // Reaching RTCRS_REGISTERED stops the timer.
  EXPECT_FALSE(ctrl->IsControlTimerRunning(kReloginTimer));
  loop.AdvanceSeconds(10);
  // Ten more seconds, two periods, add no GetProfile, so the timer really stopped.
  EXPECT_EQ(engine.CallsTo("GetProfile").size(), 1u);
}

// ---- each registration state -------------------------------------------------------------------

struct RegistrationCase {
  const char* name;
  RTC_REGISTRATION_STATE state;
  // Status passed with the state. A nonzero code suppresses the "HandleRegisterEvent succeeded"
  // line even for RTCRS_REGISTERED.
  int32_t code;
  // Log line that must appear. An empty text skips the log check.
  const char* log;
  const char* event;       // "" for none
  const char* loggedUser;  // m_strLoggedUserURI afterwards
  bool sessionsEnded;
  bool loggedOff;  // profile given up
  bool retry;      // re-login timer running afterwards
};

// gtest prints a failing parameter through this overload, so a failure names the case instead of
// dumping the struct's bytes.
void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class RegistrationStateTest : public LoginTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationStateTest, TellsTheHostAndKeepsTheLoggedUser) {
  const RegistrationCase& c = GetParam();
  ASSERT_TRUE(Register());
  auto* call = PutCall(0, RTCSS_CONNECTED);
  events->Clear();
  ClearLog();
  engine.ClearCalls();

  engine.EmitRegistration(c.state, c.code);

  // A non-empty expected event must be the only one recorded. An empty one means no host event at
  // all.
  if (*c.event)
    EXPECT_THAT(events->CallTexts(), ElementsAre(c.event));
  else
    EXPECT_THAT(events->Texts(), IsEmpty());
  EXPECT_EQ(ctrl->m_strLoggedUserURI, c.loggedUser);
  // LogText puts the whole log into the failure message.
  EXPECT_TRUE(*c.log == 0 || LogHas(c.log)) << LogText();
  // Success is logged exactly when the code is zero, so RegisteredWithStatus (0x12) still fires
  // UserLoggedOn but logs no success.
  EXPECT_EQ(LogHas("HandleRegisterEvent succeeded"), c.code == 0);
  EXPECT_EQ(engine.CallsTo("Terminate").size(), c.sessionsEnded ? 1u : 0u);
  EXPECT_EQ(Manager()->m_pProfile == nullptr, c.loggedOff);
  EXPECT_EQ(ctrl->IsControlTimerRunning(kReloginTimer), c.retry);
  (void)call;
}

// URI the logged user keeps in states that do not log the user off.
const char* const kAlice = "alice@pbx.example.com";

// Rejected (401, logged "191") and Error both fire UserLoginFailed, end the sessions, give up the
// profile and start the retry. LoggedOffByServer does the same but without a retry. NotRegistered
// ends the sessions but keeps the profile. The two presence-agent states keep the user logged on.
// State 42 matches nothing: no event, no checked log, nothing ended.
INSTANTIATE_TEST_SUITE_P(
    States, RegistrationStateTest,
    ::testing::Values(
        RegistrationCase{"NotRegistered", RTCRS_NOT_REGISTERED, 0, "RTCRS_NOT_REGISTERED 0", "UserLoggedOff()", "",
                         true, false, false},
        RegistrationCase{"Registering", RTCRS_REGISTERING, 0, "RTCRS_REGISTERING 0", "UserLoggingOn()", kAlice, false,
                         false, false},
        RegistrationCase{"Registered", RTCRS_REGISTERED, 0, "RTCRS_REGISTERED 0", "UserLoggedOn(\"alice\")", kAlice,
                         false, false, false},
        RegistrationCase{"RegisteredWithStatus", RTCRS_REGISTERED, 0x12, "RTCRS_REGISTERED 12",
                         "UserLoggedOn(\"alice\")", kAlice, false, false, false},
        RegistrationCase{"Rejected", RTCRS_REJECTED, 401, "RTCRS_REJECTED/ERROR 191", "UserLoginFailed()", "", true,
                         true, true},
        RegistrationCase{"Unregistering", RTCRS_UNREGISTERING, 0, "RTCRS_UNREGISTERING 0", "UserLoggingOff()", "",
                         false, false, false},
        RegistrationCase{"Error", RTCRS_ERROR, 0, "RTCRS_REJECTED/ERROR 0", "UserLoginFailed()", "", true, true, true},
        RegistrationCase{"LoggedOffByServer", RTCRS_LOGGED_OFF, 0, "RTCRS_LOGGED_OFF 0", "ServerLoggedUserOff()", "",
                         true, true, false},
        RegistrationCase{"LocalPresenceAgent", RTCRS_LOCAL_PA_LOGGED_OFF, 0, "RTCRS_LOCAL_PA_LOGGED_OFF 0",
                         "LocalPresenceAgentLoggedOff(\"alice\")", kAlice, false, false, false},
        RegistrationCase{"RemotePresenceAgent", RTCRS_REMOTE_PA_LOGGED_OFF, 0, "RTCRS_REMOTE_PA_LOGGED_OFF 0",
                         "RemotePresenceAgentLoggedOff(\"alice\")", kAlice, false, false, false},
        RegistrationCase{"Unknown", static_cast<RTC_REGISTRATION_STATE>(42), 0, "", "", kAlice, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks order, not only outcome: the call must already be terminated when the host receives
// UserLoggedOff.
TEST_F(LoginTest, NotRegisteredEndsTheCallsBeforeTheHostHearsOfIt) {
  ASSERT_TRUE(Register());
  PutCall(0, RTCSS_CONNECTED);
  // 99 can never be a real count here, so the check fails if UserLoggedOff never fires.
  size_t terminatesSeen = 99;
  // Runs as each host event is recorded and samples the number of Terminate calls at that moment.
  events->onEvent = [&](const RecordedEvent& e) {
    if (e.name == "UserLoggedOff") terminatesSeen = engine.CallsTo("Terminate").size();
  };
  engine.EmitRegistration(RTCRS_NOT_REGISTERED);
  EXPECT_EQ(terminatesSeen, 1u);
}

// ---- log-off ---------------------------------------------------------------------------------------

TEST_F(LoginTest, TheHostsLogOffEndsCallsDisablesProfileAndPresence) {
  ASSERT_TRUE(Register());
  auto* call = PutCall(0, RTCSS_CONNECTED);
  // All three forwarding flags are turned on, so the check after LogOff shows each one cleared.
  ctrl->SetForwardSettings(VARIANT_TRUE, BStr::FromUtf8("sip:a@x"), VARIANT_TRUE, BStr::FromUtf8("sip:b@x"),
                           VARIANT_TRUE, BStr::FromUtf8("sip:c@x"), 10);
  const std::string profile = engine.LastProfile()->Label();
  events->Clear();
  engine.ClearCalls();
  ClearLog();

  // LogOff ends the running sessions, disables the profile and disables presence, in that order.
  // The log reuses the "EnableProfile" and "EnablePresence" names for the disabling calls.
  EXPECT_TRUE(ctrl->LogOff());
  EXPECT_THAT(EngineCalls(), ElementsAre(call->Label() + ".Terminate(5)", "client.DisableProfile(" + profile + ")",
                                         "client.DisablePresence()"));
  EXPECT_EQ(Manager()->m_pProfile, nullptr);
  // The sum is zero only if every one of the three forwarding flags was cleared.
  EXPECT_EQ(Manager()->m_bAlwaysForward + Manager()->m_bOnBusyForward + Manager()->m_bNoAnswerForward, 0);
  EXPECT_THAT(LogEntries(), ElementsAre("TerminateRunningSessions succeeded", "EnableProfile succeeded",
                                        "EnablePresence succeeded"));

  // The engine then reports the unregistration.
  engine.EmitRegistration(RTCRS_UNREGISTERING);
  // Unregistration comes afterwards from the engine's events, not from LogOff itself.
  engine.EmitRegistration(RTCRS_NOT_REGISTERED);
  EXPECT_THAT(events->CallTexts(), ElementsAre("UserLoggingOff()", "UserLoggedOff()"));
  EXPECT_EQ(ctrl->m_strLoggedUserURI, "");

  // A later Login asks the engine again.
  engine.ClearCalls();
  // LogOff gave up the profile, so Login goes to the engine again instead of logging "Already
  // logged on".
  EXPECT_TRUE(Login());
  EXPECT_EQ(engine.CallsTo("GetProfile").size(), 1u);
}

// With no Register, LogOff still terminates the call and clears forwarding, and it makes no
// DisableProfile or DisablePresence call.
TEST_F(LoginTest, LogOffWithoutAProfileStillEndsCallsAndClearsForwarding) {
  auto* call = PutCall(0, RTCSS_CONNECTED);
  Manager()->m_bAlwaysForward = 1;
  EXPECT_TRUE(ctrl->LogOff());
  EXPECT_THAT(EngineCalls(), ElementsAre(call->Label() + ".Terminate(5)"));
  EXPECT_EQ(Manager()->m_bAlwaysForward, 0);
}

TEST_F(LoginTest, ARefusedDisableKeepsTheProfile) {
  ASSERT_TRUE(Register());
  // DisableProfile fails on the first LogOff only; the second one below gets through.
  engine.FailOn("DisableProfile", E_FAIL, 1);
  // A failed disable makes LogOff return false and stops it before presence is touched.
  EXPECT_FALSE(ctrl->LogOff());
  EXPECT_NE(Manager()->m_pProfile, nullptr);
  EXPECT_EQ(Manager()->m_bPresenceEnabled, 1) << "presence is left alone";
  EXPECT_TRUE(ctrl->LogOff()) << "a second try can still succeed";
  EXPECT_EQ(Manager()->m_pProfile, nullptr);
}

TEST_F(LoginTest, PresenceAlreadyInTheAskedStateCallsNothing) {
  // After Initialize alone presence is already disabled, so asking to disable it returns S_OK
  // without calling the engine.
  EXPECT_EQ(Manager()->EnablePresence(false), S_OK);
  EXPECT_THAT(LogEntries(), ElementsAre("EnablePresence, Already in correct state"));
  EXPECT_TRUE(engine.Calls().empty());
}

// Without a profile, GetUserName falls back to the client's local user name. After Register("bob")
// it returns the profile's name.
TEST_F(LoginTest, UserNameComesFromTheProfileOrElseFromTheClient) {
  engine.Client().localUserName = "local-alice";
  BStr name;
  EXPECT_EQ(Manager()->GetUserName(&name), S_OK);
  EXPECT_EQ(name.Utf8(), "local-alice");
  ASSERT_TRUE(Register("bob"));
  EXPECT_EQ(Manager()->GetUserName(&name), S_OK);
  EXPECT_EQ(name.Utf8(), "bob");
}

}  // namespace
}  // namespace qen::test
