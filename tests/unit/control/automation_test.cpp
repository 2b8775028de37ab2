// The automation surface: type information, Invoke's checks, event sinks, and
// what every method does before the client manager exists.
#include <set>

#include "test_support.h"

namespace qen::test {
namespace {

// The counts are checked twice: once on the lists, and once on the sets of their dispids. Equal
// sizes prove that no dispid repeats. The listed gaps must stay unassigned.
TEST(TypeLibrary, HasThirtyMethodsAndThirtyEightEventsWithUniqueDispids) {
  ASSERT_EQ(DispatchMethods().size(), 30u);
  ASSERT_EQ(EventMembers().size(), 38u);
  std::set<DISPID> m, e;
  for (auto& x : DispatchMethods()) m.insert(x.dispid);
  for (auto& x : EventMembers()) e.insert(x.dispid);
  EXPECT_EQ(m.size(), 30u);
  EXPECT_EQ(e.size(), 38u);
  // Dispids left free in the method numbering; Invoke must report them as missing members.
  for (DISPID unused : {17, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31}) EXPECT_FALSE(m.count(unused)) << unused;
  for (DISPID unused : {4, 20}) EXPECT_FALSE(e.count(unused)) << unused;
}

// FormatMember gives "dispid Name(TYPE param, ...) -> return". The first and last names of both
// lists pin the type library order.
TEST(TypeLibrary, FormatsMembersInTypeLibraryOrder) {
  EXPECT_EQ(FormatMember(DispatchMethods().front()), "-552 AboutBox() -> void");
  EXPECT_EQ(FormatMember(*FindMethod(dm::SetForwardSettings)),
            "14 SetForwardSettings(BOOL bAlwaysForward, BSTR strAlwaysForwardURI, BOOL bOnBusyForward, "
            "BSTR strOnBusyForwardURI, BOOL bNoAnswerForward, BSTR strNoAnswerForwardURI, "
            "I2 shNoAnswerForwardPeriod) -> BOOL");
  EXPECT_EQ(FormatMember(*FindEvent(ev::NewCDR)),
            "35 NewCDR(I4 iCDR_RecordID, BSTR strParticipantName, BSTR strParticipantURI, BSTR strCallType, "
            "BOOL vtbAnswered, BSTR strCallStartDate, BSTR strCallStartTime, BSTR strCallDuration) -> void");
  EXPECT_EQ(DispatchMethods().back().name, "DeleteOldCallsRecords");
  EXPECT_EQ(EventMembers().back().name, "SaveCdrFailed");
}

using Automation = ControlTest;

// Each bad call must answer its dispatch error: an unknown or unused dispid, a wrong argument
// count, or an argument that cannot become the declared type. A type mismatch must also report the
// index of the bad argument. Afterwards no manager, video window, user name or event may exist.
TEST_F(Automation, BadCallsAnswerTheirDispatchErrorAndChangeNothing) {
  struct Case {
    DISPID id;
    std::vector<Variant> args;
    HRESULT expected;
    uint32_t argErr;
  } cases[] = {
      {999, {}, DISP_E_MEMBERNOTFOUND, 0},
      {17, {}, DISP_E_MEMBERNOTFOUND, 0},
      {dm::InitializeClientManager, {Variant::Bool(true)}, DISP_E_BADPARAMCOUNT, 0},
      {dm::LogOff, {Variant::I4(1)}, DISP_E_BADPARAMCOUNT, 0},
      {dm::InitializeClientManager, {Variant::Bool(true), Variant::Str("3")}, DISP_E_TYPEMISMATCH, 1},
      {dm::InitializeClientManager, {Variant::Bool(true), Variant::I4(70000)}, DISP_E_TYPEMISMATCH, 1},
      {dm::SetRemoteVideoHwnd, {Variant::Str("12")}, DISP_E_TYPEMISMATCH, 0},
      {dm::Login, {Variant::Str("u"), Variant::I4(1), Variant::Str("s"), Variant::Str("UDP")}, DISP_E_TYPEMISMATCH, 1},
  };
  for (auto& c : cases) {
    Variant result = Variant::I4(77);
    // Seeded with a value that no case expects, so the check below shows that Invoke wrote the
    // index.
    uint32_t argErr = 99;
    EXPECT_EQ(ctrl->Invoke(c.id, c.args, &result, &argErr, nullptr), c.expected) << c.id;
    if (c.expected == DISP_E_TYPEMISMATCH) EXPECT_EQ(argErr, c.argErr) << c.id;
  }
  EXPECT_EQ(ctrl->m_pClientManager, nullptr);
  EXPECT_EQ(theApp.m_hRemoteVideoWnd, 0);
  EXPECT_TRUE(ctrl->m_strUserName.empty());
  EXPECT_TRUE(sink.events.empty());
}

// An I2 argument is widened for the window handle. A void method leaves the result Empty.
// GetIDOfName maps names to their dispids and reports unknown names as missing members.
TEST_F(Automation, InvokeByDispidReachesTheMethodsAndCoercesNumbers) {
  Variant r;
  ASSERT_EQ(ctrl->Invoke(dm::SetRemoteVideoHwnd, {Variant::I2(42)}, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(theApp.m_hRemoteVideoWnd, 42);
  EXPECT_EQ(r.Type(), VarType::Empty);
  ASSERT_EQ(ctrl->Invoke(dm::LogOff, {}, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r, Variant::Bool(true));  // no manager: nothing to log off
  DISPID id = 0;
  ASSERT_EQ(ctrl->GetIDOfName("SwitchToLine", &id), S_OK);
  EXPECT_EQ(id, 32);
  EXPECT_EQ(ctrl->GetIDOfName("NoSuchMethod", &id), DISP_E_MEMBERNOTFOUND);
}

// Before InitializeClientManager, every engine-bound method returns false, LogOff returns true,
// and LoadHistory returns an empty string. None of them fires an event.
TEST_F(Automation, BeforeInitializationEngineMethodsAnswerFalseAndLogOffTrue) {
  auto call = [&](DISPID id, std::vector<Variant> args) {
    Variant r;
    EXPECT_EQ(ctrl->Invoke(id, args, &r, nullptr, nullptr), S_OK) << id;
    return r;
  };
  const Variant F = Variant::Bool(false);
  EXPECT_EQ(call(dm::Login, {Variant::Str("201"), Variant::Str("pw"), Variant::Str("pbx"), Variant::Str("UDP")}), F);
  EXPECT_TRUE(ctrl->m_strUserName.empty()) << "a refused Login stores nothing";
  EXPECT_EQ(call(dm::MakeCall, {Variant::Str("PC_TO_PC"), Variant::Str("202"), Variant::Str("")}), F);
  for (DISPID id : {dm::HoldSession, dm::UnHoldSession, dm::HangupCall, dm::Redial, dm::ShutDown,
                    dm::InvokeTuningWizard, dm::AcceptCall, dm::StopRecord})
    EXPECT_EQ(call(id, {}), F) << id;
  EXPECT_EQ(call(dm::LogOff, {}), Variant::Bool(true));
  for (DISPID id : {dm::IsThereAnEstablishedSession, dm::SwitchToLine, dm::IsSessionBeingRecorded})
    EXPECT_EQ(call(id, {Variant::I2(0)}), F) << id;
  EXPECT_EQ(call(dm::DeleteOldCallsRecords, {Variant::I2(30)}), F);
  EXPECT_EQ(call(dm::LoadHistory, {}), Variant::Str(""));
  EXPECT_TRUE(sink.events.empty());
}

// A zero or negative line count is refused, and no manager or line table is created. A later
// MakeCall therefore still fails.
TEST_F(Automation, InitializeWithoutLinesCreatesNothing) {
  for (int16_t count : {0, -1, -32768}) {
    EXPECT_EQ(ctrl->InitializeClientManager(VARIANT_TRUE, count), VARIANT_FALSE);
    EXPECT_EQ(ctrl->m_pClientManager, nullptr);
    EXPECT_EQ(theApp.m_ppLines, nullptr);
  }
  EXPECT_EQ(ctrl->MakeCall(BStr(u"PC_TO_PC"), BStr(u"1.2.3.4"), BStr()), VARIANT_FALSE);
}

// A sink that unadvises itself during an event still gets that event and no later one. Other sinks
// keep getting every event in firing order. The control releases the removed sink, leaving the
// test's one reference. A second Unadvise with the same cookie reports no connection.
TEST_F(Automation, EverySinkGetsEveryEventInOrderAndMaySelfDisconnect) {
  RecordingSink second;
  DWORD secondCookie = 0;
  ASSERT_EQ(ctrl->Advise(&second, &secondCookie), S_OK);
  EXPECT_NE(secondCookie, cookie);
  second.onEvent = [&](DISPID) { ctrl->Unadvise(secondCookie); };
  ctrl->FireIncomingSession("Bob", "sip:bob@pbx", 1);
  ctrl->FireUserLoggedOn("201");
  EXPECT_EQ(sink.events, (std::vector<std::string>{"IncomingSession(\"Bob\",\"sip:bob@pbx\",1)",
                                                   "UserLoggedOn(\"201\")"}));
  EXPECT_EQ(second.events, (std::vector<std::string>{"IncomingSession(\"Bob\",\"sip:bob@pbx\",1)"}));
  EXPECT_EQ(second.refs, 1u) << "the control let go of the disconnected sink";
  EXPECT_EQ(ctrl->Unadvise(secondCookie), CONNECT_E_NOCONNECTION);
}

// Checks every fired event against the type library: count and type of each argument.
class TypeCheckingSink final : public IQenEventSink {
 public:
  // The sink lives on the test's stack, so reference counting is a no-op and no other interface is
  // offered.
  HRESULT QueryInterface(IID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // The event's entry is looked up by dispid. A failed ASSERT here returns from OnEvent only, so
  // one bad event does not stop the check of the others. Only events that passed the lookup and
  // the count check are added to seen.
  void OnEvent(DISPID id, const std::vector<Variant>& args) override {
    const MemberInfo* m = FindEvent(id);
    ASSERT_NE(m, nullptr) << id;
    ASSERT_EQ(args.size(), m->params.size()) << m->name;
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(args[i].Type(), m->params[i].type) << m->name << " " << i;
    seen.insert(id);
  }
  std::set<DISPID> seen;
};

// Each of the 38 events is fired once, so a seen size of 38 proves that every event exists in the
// type library and matched its argument count.
TEST_F(Automation, EveryEventCarriesItsDeclaredArgumentTypes) {
  TypeCheckingSink typed;
  DWORD c = 0;
  ctrl->Advise(&typed, &c);
  const std::string s = "x";
  ctrl->FireSessionDisconnected(0, s);
  ctrl->FireUserLoggingOn();
  ctrl->FireUserLoggedOn(s);
  ctrl->FireUserLoggingOff();
  ctrl->FireUserLoggedOff();
  ctrl->FireUserLoginFailed();
  ctrl->FireServerLoggedUserOff();
  ctrl->FireLocalPresenceAgentLoggedOff(s);
  ctrl->FireRemotePresenceAgentLoggedOff(s);
  ctrl->FireIdleSession(1);
  ctrl->FireSessionAnswering(1);
  ctrl->FireSessionHolded(1, s);
  ctrl->FireInProgressSession(1, s, s);
  ctrl->FireSessionEstablished(1, s);
  ctrl->FireIncomingReferredSession(s, s, s, 1);
  ctrl->FireIncomingSession(s, s, 1);
  ctrl->FireSessionReferred(1);
  ctrl->FireCallDurationUpdate(s, 1);
  ctrl->FireSessionForwardSucceeded(s);
  ctrl->FireSessionForwardFailed(s);
  ctrl->FireSessionNoAnswerForwardSucceeded(s, 1);
  ctrl->FireSpeakerVolumeChange(1);
  ctrl->FireMicrophoneVolumeChange(1);
  ctrl->FireSpeakerIntensityLevelChange(1);
  ctrl->FireMicrophoneIntensityLevelChange(1);
  ctrl->FireReadyToExit();
  ctrl->FireTuningWizardMediaControllerBusy();
  ctrl->FireSaveRecordingFileFailed();
  ctrl->FireLoginToEngineEventsViewerTimeout(1);
  ctrl->FireRetrieveParticipantUriTimeout(1);
  ctrl->FireRecordFailed(1);
  ctrl->FireWaitingSessionParticipantStaticReset(1);
  ctrl->FireNewCDR(7, s, s, s, true, s, s, s);
  ctrl->FireDatabaseInitializationError(s);
  ctrl->FireSpeakerControlsStateUpdate(true);
  ctrl->FireMicControlsStateUpdate(false);
  ctrl->FireLoadHistoryError(s);
  ctrl->FireSaveCdrFailed(s);
  ctrl->Unadvise(c);
  EXPECT_EQ(typed.seen.size(), 38u);
  // NewCDR is the 33rd event fired, so index 32 of the fixture's own sink holds it. This also
  // shows that that sink got every event in order.
  EXPECT_EQ(sink.events.at(32), "NewCDR(7,\"x\",\"x\",\"x\",true,\"x\",\"x\",\"x\")");
}

// These setters only store values, so they work before the client manager exists and fire nothing.
TEST_F(Automation, VideoWindowsAndRecordingSettingsWorkBeforeInitialization) {
  ctrl->SetRemoteVideoHwnd(11);
  ctrl->SetLocalVideoHwnd(12);
  ctrl->SetAsteriskRecordingSettings(BStr(u"\\\\pbx\\spool"), BStr(u"u"), BStr(u"p"), BStr(u"m"), BStr(u"mp"),
                                     BStr(u"/rec"));
  EXPECT_EQ(theApp.m_hRemoteVideoWnd, 11);
  EXPECT_EQ(theApp.m_hLocalVideoWnd, 12);
  EXPECT_EQ(ctrl->m_strSpoolDirSambaShareName, "\\\\pbx\\spool");
  EXPECT_EQ(ctrl->m_strRecordingPath, "/rec");
  EXPECT_EQ(ctrl->m_pClientManager, nullptr);
  EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace qen::test
