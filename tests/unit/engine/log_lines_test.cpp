// Every engine failure the adapter meets is logged with its fixed text: one row
// per failure, provoked through the fake engine and read back from qenlog.txt.
#include <gmock/gmock.h>

#include <functional>

#include "tests/support/control_fixture.h"

namespace qen::test {
namespace {

// Starting states a row can ask for. Prepare builds each one through the shared fixture before the
// log is cleared.
enum class Start {
  Initialized,  // engine running, nobody registered
  Registered,   // alice registered at pbx.example.com
  Call,         // registered, a connected call on line 0
  Held,         // registered, a held call on line 0
  Ringing,      // an incoming call still ringing on line 0
  NoClient,     // start-up failed late: manager without an engine client
};

// Declared ahead because LogCase's action takes a LogLineTest& before the class is defined.
class LogLineTest;

// One row per logged failure: a starting state, the engine method to fail, the action that reaches
// it, and the text expected.
struct LogCase {
  const char* name;
  Start start;
  const char* failOn;  // engine method made to fail with E_FAIL ("" for none)
  // Receives the fixture so that a lambda outside the class can reach ctrl, engine, Manager, call
  // and Line0.
  std::function<void(LogLineTest&)> act;
  const char* log;  // the entry that must appear, exactly
};

// Makes Google Test print a row by its name in failure messages instead of dumping its bytes.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

// The using-declarations make protected fixture members public, because the row lambdas are free
// functions and cannot otherwise reach them.
class LogLineTest : public ControlFixture, public ::testing::WithParamInterface<LogCase> {
 public:
  using ControlFixture::ctrl;
  using ControlFixture::engine;
  using ControlFixture::Manager;

  // Public wrapper around Line(0) for the same reason.
  CPhoneLine* Line0() { return Line(0); }
  // Set by Prepare for Call, Held and Ringing and left null otherwise, so only rows starting in
  // those states may use it.
  fake::FakeSession* call = nullptr;

  void Prepare(Start start) {
    // Failing put_ClientName during start-up makes Initialize report failure late, leaving the
    // manager without an engine client.
    if (start == Start::NoClient) engine.FailOn("put_ClientName", E_FAIL, 1);
    // Initialize must succeed for every state but NoClient and fail for that one. A fatal
    // assertion here returns from Prepare only, because ASSERT in a helper aborts just that
    // function.
    ASSERT_EQ(Initialize(), start != Start::NoClient);
    if (start == Start::Registered || start == Start::Call || start == Start::Held) {
      // Registered, Call and Held all need a registration first.
      ASSERT_TRUE(Register());
    }
    if (start == Start::Call) call = PutCall(0, RTCSS_CONNECTED);
    if (start == Start::Held) call = PutCall(0, RTCSS_HOLD);
    // The ringing call is incoming, with Bob's SIP address and display name as the caller.
    if (start == Start::Ringing) call = PutCall(0, RTCSS_INCOMING, "sip:bob@example.com", "Bob", true);
  }
  // Logs on as alice at pbx.example.com over UDP, which reaches the provisioning and GetProfile
  // steps.
  void Login() {
    ctrl->Login(BStr::FromUtf8("alice"), BStr::FromUtf8("secret"), BStr::FromUtf8("pbx.example.com"),
                BStr::FromUtf8("UDP"));
  }
  // Also emits the profile event that follows log-on, so rows can fail steps of the profile
  // handler that Login alone does not reach.
  void LoginAndProfile() {
    Login();
    engine.EmitProfileObtained();
  }
};

TEST_P(LogLineTest, WritesTheFixedText) {
  const LogCase& c = GetParam();
  Prepare(c.start);
  // Clearing after Prepare keeps start-up entries from matching a row's text.
  ClearLog();
  // The failure is armed only after Prepare so that set-up itself succeeds; rows with "" arm
  // nothing and rely on the action alone.
  if (*c.failOn) engine.FailOn(c.failOn, E_FAIL);
  c.act(*this);
  // Cleared right after the action so the injected failure cannot reach anything the test runs
  // later.
  engine.ClearFailures();
  // On a mismatch the whole log is printed to show which text was written instead.
  EXPECT_TRUE(LogHas(c.log)) << "log was:\n" << LogText();
}

using T = LogLineTest;
// The last argument both forward rows pass to ForwardSession.
const BStr kSip = BStr::FromUtf8("sip:carol@example.com");

// 80004005 in these texts is E_FAIL in hex. Some methods appear in several rows (get_EventType,
// get_StatusCode, get_State, get_Client), and the starting state and action decide which handler
// meets the failure and so which text is expected. get_State fails as "get_State failed" under a
// registration event or HoldSession, but as "GetSessionState, get_State failed" under AcceptCall.
// MakeCallFailed fails the same CreateSession as the CreateSession row and checks the summary line
// written as well. LocalUserName starts unregistered. During a call, a failed get_ActiveMedia is
// expected under the get_MediaCapabilities text.
const LogCase kCases[] = {
    // ---- log-on, profile, presence, registration ----
    {"ProvisioningQI", Start::Initialized, "QueryInterface:IRTCClientProvisioning", [](T& t) { t.Login(); },
     "IRTCClientProvisioning, QueryInterface failed 80004005"},
    {"GetProfile", Start::Initialized, "GetProfile", [](T& t) { t.Login(); }, "GetProfile failed 80004005"},
    {"ProfileEventQI", Start::Initialized, "QueryInterface:IRTCProfileEvent2", [](T& t) { t.LoginAndProfile(); },
     "IRTCProfileEvent2, QueryInterface failed 80004005"},
    {"ProfileEventType", Start::Initialized, "get_EventType", [](T& t) { t.LoginAndProfile(); },
     "Profile Event, get_EventType failed 80004005"},
    {"ProfileStatus", Start::Initialized, "get_StatusCode", [](T& t) { t.LoginAndProfile(); },
     "Profile Event, get_StatusCode failed 80004005"},
    {"GetProfileObject", Start::Initialized, "get_Profile", [](T& t) { t.LoginAndProfile(); },
     "get_Profile failed 80004005"},
    {"AllowedAuth", Start::Initialized, "put_AllowedAuth", [](T& t) { t.LoginAndProfile(); },
     "put_AllowedAuth failed 80004005"},
    {"Provisioning2QI", Start::Initialized, "QueryInterface:IRTCClientProvisioning2",
     [](T& t) { t.LoginAndProfile(); }, "IRTCClientProvisioning2, QueryInterface failed 80004005"},
    {"EnableProfileEx", Start::Initialized, "EnableProfileEx", [](T& t) { t.LoginAndProfile(); },
     "EnableProfileEx failed 80004005"},
    {"Presence2QI", Start::Initialized, "QueryInterface:IRTCClientPresence2", [](T& t) { t.LoginAndProfile(); },
     "IRTCClientPresence2, QueryInterface failed 80004005"},
    {"EnablePresenceEx", Start::Initialized, "EnablePresenceEx", [](T& t) { t.LoginAndProfile(); },
     "EnablePresenceEx failed 80004005"},
    {"DisableProfile", Start::Registered, "DisableProfile", [](T& t) { t.ctrl->LogOff(); },
     "DisableProfile failed 80004005"},
    {"DisablePresence", Start::Registered, "DisablePresence", [](T& t) { t.ctrl->LogOff(); },
     "DisablePresence failed 80004005"},
    {"RegistrationQI", Start::Registered, "QueryInterface:IRTCRegistrationStateChangeEvent",
     [](T& t) { t.engine.EmitRegistration(RTCRS_REGISTERED); },
     "IRTCRegistrationStateChangeEvent, QueryInterface failed 80004005"},
    {"RegistrationState", Start::Registered, "get_State", [](T& t) { t.engine.EmitRegistration(RTCRS_REGISTERED); },
     "get_State failed 80004005"},
    {"RegistrationStatus", Start::Registered, "get_StatusCode",
     [](T& t) { t.engine.EmitRegistration(RTCRS_REGISTERED); }, "get_StatusCode failed 80004005"},
    {"UserAccount", Start::Registered, "get_UserAccount", [](T& t) { t.engine.EmitRegistration(RTCRS_REGISTERED); },
     "get_UserAccount failed 80004005"},
    {"LocalUserName", Start::Initialized, "get_LocalUserName",
     [](T& t) { t.engine.EmitRegistration(RTCRS_LOCAL_PA_LOGGED_OFF); }, "get_LocalUserName failed 80004005"},

    // ---- the small handlers ----
    {"ClientEventQI", Start::Initialized, "QueryInterface:IRTCClientEvent",
     [](T& t) { t.engine.EmitClientEvent(RTCCET_VOLUME_CHANGE); }, "IRTCClientEvent, QueryInterface failed 80004005"},
    {"ClientEventType", Start::Initialized, "get_EventType",
     [](T& t) { t.engine.EmitClientEvent(RTCCET_VOLUME_CHANGE); }, "get_EventType failed 80004005"},
    {"ClientEventClient", Start::Initialized, "get_Client",
     [](T& t) { t.engine.EmitClientEvent(RTCCET_VOLUME_CHANGE); }, "get_Client failed 80004005"},
    {"NetworkQuality", Start::Initialized, "get_NetworkQuality",
     [](T& t) { t.engine.EmitClientEvent(RTCCET_NETWORK_QUALITY_CHANGE); }, "get_NetworkQuality failed 80004005"},
    {"Shutdown", Start::Initialized, "Shutdown", [](T& t) { t.engine.EmitClientEvent(RTCCET_ASYNC_CLEANUP_DONE); },
     "Shutdown failed 80004005"},
    {"MediaRequestQI", Start::Call, "QueryInterface:IRTCMediaRequestEvent",
     [](T& t) { t.engine.EmitMediaRequest(3, 15, t.call); }, "IRTCMediaRequestEvent, QueryInterface failed 80004005"},
    {"CurrentMedia", Start::Call, "get_CurrentMedia", [](T& t) { t.engine.EmitMediaRequest(3, 15, t.call); },
     "get_CurrentMedia failed 80004005"},
    {"ProposedMedia", Start::Call, "get_ProposedMedia", [](T& t) { t.engine.EmitMediaRequest(3, 15, t.call); },
     "get_ProposedMedia failed 80004005"},
    {"AcceptMedia", Start::Call, "Accept", [](T& t) { t.engine.EmitMediaRequest(3, 15, t.call); },
     "Accept failed 80004005"},
    {"MediaEventQI", Start::Call, "QueryInterface:IRTCMediaEvent",
     [](T& t) { t.engine.EmitMedia(RTCMT_VIDEO_RECEIVE, RTCMET_STARTED, RTCMER_NORMAL); },
     "IRTCMediaEvent, QueryInterface failed 80004005"},
    {"MediaType", Start::Call, "get_MediaType",
     [](T& t) { t.engine.EmitMedia(RTCMT_VIDEO_RECEIVE, RTCMET_STARTED, RTCMER_NORMAL); },
     "get_MediaType failed 80004005"},
    {"MediaEventType", Start::Call, "get_EventType",
     [](T& t) { t.engine.EmitMedia(RTCMT_VIDEO_RECEIVE, RTCMET_STARTED, RTCMER_NORMAL); },
     "get_EventType failed 80004005"},
    {"MediaReason", Start::Call, "get_EventReason",
     [](T& t) { t.engine.EmitMedia(RTCMT_VIDEO_RECEIVE, RTCMET_STARTED, RTCMER_NORMAL); },
     "get_EventReason failed 80004005"},
    {"ParticipantEventQI", Start::Call, "QueryInterface:IRTCParticipantStateChangeEvent",
     [](T& t) { t.engine.EmitParticipantState(t.call->participants[0], RTCPS_DISCONNECTED); },
     "IRTCParticipantStateChangeEvent, QueryInterface failed 80004005"},
    {"Participant", Start::Call, "get_Participant",
     [](T& t) { t.engine.EmitParticipantState(t.call->participants[0], RTCPS_DISCONNECTED); },
     "get_Participant failed 80004005"},
    {"ParticipantSession", Start::Call, "get_Session",
     [](T& t) { t.engine.EmitParticipantState(t.call->participants[0], RTCPS_DISCONNECTED); },
     "get_Session failed 80004005"},
    {"ParticipantState", Start::Call, "get_State",
     [](T& t) { t.engine.EmitParticipantState(t.call->participants[0], RTCPS_DISCONNECTED); },
     "get_State failed 80004005"},
    {"ParticipantStatus", Start::Call, "get_StatusCode",
     [](T& t) { t.engine.EmitParticipantState(t.call->participants[0], RTCPS_DISCONNECTED); },
     "get_StatusCode failed 80004005"},
    {"IntensityQI", Start::Initialized, "QueryInterface:IRTCIntensityEvent",
     [](T& t) { t.engine.EmitIntensity(RTCAD_SPEAKER, 5, 0, 10); }, "IRTCIntensityEvent, QueryInterface failed 80004005"},
    {"Direction", Start::Initialized, "get_Direction", [](T& t) { t.engine.EmitIntensity(RTCAD_SPEAKER, 5, 0, 10); },
     "get_Direction failed 80004005"},
    {"Level", Start::Initialized, "get_Level", [](T& t) { t.engine.EmitIntensity(RTCAD_SPEAKER, 5, 0, 10); },
     "get_Level failed 80004005"},
    {"Min", Start::Initialized, "get_Min", [](T& t) { t.engine.EmitIntensity(RTCAD_SPEAKER, 5, 0, 10); },
     "get_Min failed 80004005"},
    {"Max", Start::Initialized, "get_Max", [](T& t) { t.engine.EmitIntensity(RTCAD_SPEAKER, 5, 0, 10); },
     "get_Max failed 80004005"},
    {"InfoQI", Start::Call, "QueryInterface:IRTCInfoEvent", [](T& t) { t.engine.EmitInfo(t.call, "x"); },
     "IID_IRTCInfoEvent, QueryInterface failed 80004005"},
    {"Info", Start::Call, "get_Info", [](T& t) { t.engine.EmitInfo(t.call, "x"); }, "get_Info failed 80004005"},
    {"ReferStatusQI", Start::Call, "QueryInterface:IRTCSessionReferStatusEvent",
     [](T& t) { t.engine.EmitReferStatus(t.call, RTCSRS_DONE); },
     "IRTCSessionReferStatusEvent, QueryInterface failed 80004005"},
    {"ReferStatus", Start::Call, "get_ReferStatus", [](T& t) { t.engine.EmitReferStatus(t.call, RTCSRS_DONE); },
     "get_ReferStatus failed 80004005"},

    // ---- media settings ----
    {"NoClientPassed", Start::Initialized, "", [](T& t) { t.Manager()->GetMediaSettings(nullptr); },
     "GetMediaSettings failed, no IRTCClient passed."},
    {"Capabilities", Start::Initialized, "get_MediaCapabilities",
     [](T& t) { t.engine.EmitClientEvent(RTCCET_DEVICE_CHANGE); }, "get_MediaCapabilities failed 80004005"},
    {"ActiveMedia", Start::Call, "get_ActiveMedia", [](T& t) { t.engine.EmitClientEvent(RTCCET_DEVICE_CHANGE); },
     "get_MediaCapabilities failed 80004005"},
    {"SpeakerMuted", Start::Initialized, "get_AudioMuted(0)",
     [](T& t) { t.engine.EmitClientEvent(RTCCET_VOLUME_CHANGE); }, "SPEAKER, get_AudioMuted failed 80004005"},
    {"SpeakerVolume", Start::Initialized, "get_Volume(0)",
     [](T& t) { t.engine.EmitClientEvent(RTCCET_VOLUME_CHANGE); }, "SPEAKER, get_Volume failed 80004005"},
    {"MicMuted", Start::Initialized, "get_AudioMuted(1)",
     [](T& t) { t.engine.EmitClientEvent(RTCCET_VOLUME_CHANGE); }, "MICROPHONE, get_AudioMuted failed 80004005"},
    {"MicVolume", Start::Initialized, "get_Volume(1)", [](T& t) { t.engine.EmitClientEvent(RTCCET_VOLUME_CHANGE); },
     "MICROPHONE, get_Volume failed 80004005"},

    // ---- session and media operations ----
    {"CreateSession", Start::Registered, "CreateSession",
     [](T& t) { t.ctrl->MakeCall(BStr::FromUtf8("PC_TO_PC"), BStr::FromUtf8("200"), BStr()); },
     "CreateSession failed 80004005"},
    {"AddParticipant", Start::Registered, "AddParticipant",
     [](T& t) { t.ctrl->MakeCall(BStr::FromUtf8("PC_TO_PC"), BStr::FromUtf8("200"), BStr()); },
     "AddParticipant failed 80004005"},
    {"MakeCallFailed", Start::Registered, "CreateSession",
     [](T& t) { t.ctrl->MakeCall(BStr::FromUtf8("PC_TO_PC"), BStr::FromUtf8("200"), BStr()); }, "MakeCall failed"},
    {"HoldState", Start::Call, "get_State", [](T& t) { t.ctrl->HoldSession(); }, "get_State failed 80004005"},
    {"HoldQI", Start::Call, "QueryInterface:IRTCSessionCallControl", [](T& t) { t.ctrl->HoldSession(); },
     "IRTCSessionCallControl, QueryInterface failed 80004005"},
    {"Hold", Start::Call, "Hold", [](T& t) { t.ctrl->HoldSession(); }, "Hold failed 80004005"},
    {"UnholdState", Start::Held, "get_State", [](T& t) { t.ctrl->UnHoldSession(); }, "get_State failed 80004005"},
    {"UnholdQI", Start::Held, "QueryInterface:IRTCSessionCallControl", [](T& t) { t.ctrl->UnHoldSession(); },
     "IRTCSessionCallControl, QueryInterface failed 80004005"},
    {"Unhold", Start::Held, "UnHold", [](T& t) { t.ctrl->UnHoldSession(); }, "Unhold failed 80004005"},
    {"ForwardQI", Start::Ringing, "QueryInterface:IRTCSessionCallControl",
     [](T& t) { t.Manager()->ForwardSession(t.call, BStr::FromUtf8("sip:dave@example.com"), kSip); },
     "ForwardSession, IRTCSessionCallControl, QueryInterface failed 80004005"},
    {"Forward", Start::Ringing, "Forward",
     [](T& t) { t.Manager()->ForwardSession(t.call, BStr::FromUtf8("sip:dave@example.com"), kSip); },
     "Forward failed 80004005"},
    {"TransferQI", Start::Call, "QueryInterface:IRTCSessionCallControl",
     [](T& t) { t.ctrl->TransferSession(BStr::FromUtf8("300")); },
     "TransferSession, IRTCSessionCallControl, QueryInterface failed 80004005"},
    {"Refer", Start::Call, "Refer", [](T& t) { t.ctrl->TransferSession(BStr::FromUtf8("300")); },
     "Refer failed 80004005"},
    {"Enumerate", Start::Call, "EnumerateParticipants",
     [](T& t) {
       // Out-parameters for the participant's URI and name; only the log is checked.
       BStr u, n;
       t.Manager()->GetParticipant(t.call, &u, &n);
     },
     "EnumerateParticipants failed 80004005"},
    {"Next", Start::Call, "Next",
     [](T& t) {
       // Failing Next while a participant exists logs under the EnumParticipants prefix.
       BStr u, n;
       t.Manager()->GetParticipant(t.call, &u, &n);
     },
     "EnumParticipants, Next failed 80004005"},
    {"NoParticipant", Start::Call, "",
     [](T& t) {
       BStr u, n;
       // With no participants the enumeration's Next returns S_FALSE, which is 1, so the entry
       // ends in "failed 1" and GetParticipant passes S_FALSE back.
       t.call->participants.clear();
       EXPECT_EQ(t.Manager()->GetParticipant(t.call, &u, &n), S_FALSE);
     },
     "EnumParticipants, Next failed 1"},
    {"UserURI", Start::Call, "get_UserURI",
     [](T& t) {
       // The same call goes on to read the participant's URI, which this row makes fail.
       BStr u, n;
       t.Manager()->GetParticipant(t.call, &u, &n);
     },
     "get_UserURI failed 80004005"},
    {"Name", Start::Call, "get_Name",
     [](T& t) {
       // The name read follows the URI read, and fails on its own here.
       BStr u, n;
       t.Manager()->GetParticipant(t.call, &u, &n);
     },
     "get_Name failed 80004005"},
    {"NoClientForVolume", Start::NoClient, "", [](T& t) { t.ctrl->SetVolume(BStr::FromUtf8("SPEAKER"), 10); },
     "No available client."},
    {"GetVolume", Start::Initialized, "get_Volume",
     [](T& t) {
       // Starts at 0 because the read is made to fail and may leave it unwritten.
       int32_t v = 0;
       t.Manager()->GetVolume("MIC", &v);
     },
     "get_Volume failed 80004005"},
    {"PutVolume", Start::Initialized, "put_Volume", [](T& t) { t.ctrl->SetVolume(BStr::FromUtf8("MIC"), 10); },
     "put_Volume failed 80004005"},
    {"PutMuted", Start::Initialized, "put_AudioMuted",
     [](T& t) { t.ctrl->SetMuteState(BStr::FromUtf8("MIC"), VARIANT_TRUE); }, "put_AudioMuted failed 80004005"},
    {"TuningWizard", Start::Initialized, "InvokeTuningWizard", [](T& t) { t.ctrl->InvokeTuningWizard(); },
     "InvokeTuningWizard failed 80004005"},
    {"VideoClient", Start::Call, "get_Client",
     [](T& t) { t.Manager()->AttachVideoWindow(t.Line0(), CClientManager::VideoWindow::Receive, true); },
     "get_Client failed 80004005"},
    {"VideoCapabilities", Start::Call, "get_MediaCapabilities",
     [](T& t) { t.Manager()->AttachVideoWindow(t.Line0(), CClientManager::VideoWindow::Receive, true); },
     "get_MediaCapabilities failed 80004005"},
    {"VideoWindow", Start::Call, "get_IVideoWindow",
     [](T& t) { t.Manager()->AttachVideoWindow(t.Line0(), CClientManager::VideoWindow::Receive, true); },
     "get_IVideoWindow failed 80004005"},
    {"WindowStyle", Start::Call, "put_WindowStyle",
     [](T& t) { t.Manager()->AttachVideoWindow(t.Line0(), CClientManager::VideoWindow::Receive, true); },
     "put_WindowStyle failed 80004005"},
    {"Owner", Start::Call, "put_Owner",
     [](T& t) { t.Manager()->AttachVideoWindow(t.Line0(), CClientManager::VideoWindow::Receive, true); },
     "put_Owner failed 80004005"},
    {"WindowPosition", Start::Call, "SetWindowPosition",
     [](T& t) { t.Manager()->AttachVideoWindow(t.Line0(), CClientManager::VideoWindow::Receive, true); },
     "SetWindowPosition failed 80004005"},
    {"Visible", Start::Call, "put_Visible",
     [](T& t) { t.Manager()->AttachVideoWindow(t.Line0(), CClientManager::VideoWindow::Receive, true); },
     "put_Visible failed 80004005"},

    // ---- line operations and shutdown ----
    {"Answer", Start::Ringing, "Answer", [](T& t) { t.ctrl->AcceptCall(); }, "Answer failed 80004005"},
    {"SessionState", Start::Ringing, "get_State", [](T& t) { t.ctrl->AcceptCall(); },
     "GetSessionState, get_State failed 80004005"},
    {"Terminate", Start::Call, "Terminate", [](T& t) { t.ctrl->HangupCall(); },
     "TerminateSession, Terminate failed 80004005"},
    {"PrepareForShutdown", Start::Initialized, "PrepareForShutdown", [](T& t) { t.ctrl->ShutDown(); },
     "PrepareForShutdown failed 80004005"},
};

// The name field becomes each test's name, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Failures, LogLineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qen::test
