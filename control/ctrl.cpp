/*
 * Implements the phone control the host embeds: its reference-counted interfaces, its window and
 * timers on the environment's message loop, start-up and log-on, the call history, automation
 * dispatch and event delivery. Create admits only a control the module accepts as its live one,
 * and the destructor undoes that in a fixed order. Host calls are looked up by name in
 * GetIDOfName, type-checked in Invoke and routed by InvokeMethod to the member methods, with
 * results returned as variants. Events go out through FireEvent to every sink connected with
 * Advise. The control becomes the module's event target, theApp.m_pCtrl, only once its window is
 * created.
 */
#include "control/ctrl.h"

#include <algorithm>

#include "control/log.h"
#include "control/module.h"
#include "engine/client_manager.h"
#include "history/call_history.h"

namespace {
std::string Narrow(const BStr& s) { return s.Utf8(); }
Variant S(const std::string& utf8) { return Variant::Str(utf8); }
// L sends a line index as a 16-bit variant, matching the int16_t line indexes the host passes in.
Variant L(int32_t line) { return Variant::I2(static_cast<int16_t>(line)); }
}  // namespace

// A control exists only if the module registers it as its live control. When RegisterLiveControl
// refuses, the new object is deleted at once and QEN_E_CONTROL_EXISTS is reported through error.
CQENPhoneOCXCtrl* CQENPhoneOCXCtrl::Create(const qen::ControlEnvironment& env, HRESULT* error) {
  auto* ctrl = new CQENPhoneOCXCtrl(env);
  if (!theApp.RegisterLiveControl(ctrl)) {
    delete ctrl;
    if (error) *error = QEN_E_CONTROL_EXISTS;
    return nullptr;
  }
  if (error) *error = S_OK;
  return ctrl;
}

CQENPhoneOCXCtrl::CQENPhoneOCXCtrl(const qen::ControlEnvironment& env) : m_env(env) {}

// Module-wide state, meaning the history connection and the line table, is torn down only by the
// live control, so a control that was never registered leaves it alone.
CQENPhoneOCXCtrl::~CQENPhoneOCXCtrl() {
  // 1. the call history connection
  if (theApp.LiveControl() == this) {
    if (theApp.m_database) theApp.m_database->Close();
    theApp.m_database.reset();
    // 2 and 3. every line, then the table (the count stays)
    theApp.FreeLines();
  }
  // 4. the manager: sink, profile, client; the engine is not shut down here
  if (m_pClientManager) {
    m_pClientManager->Teardown();
    delete m_pClientManager;
    m_pClientManager = nullptr;
  }
  // These are the timer IDs declared in call_timers.h: recording watchdog, ring, ringback, line
  // tick and relogin. Each timer callback captures this, so all of them must stop before the
  // object is gone.
  for (uint32_t id : {32924u, 33068u, 33069u, 33070u, 33071u}) KillControlTimer(id);
  // Sinks still connected when the container lets go are released with the control.
  for (auto& [cookie, sink] : m_sinks) sink->Release();
  m_sinks.clear();
  // Clearing m_pCtrl stops forwarded history events from reaching this object. Unregistering comes
  // last, so CanUnloadModule and a later Create see no live control.
  if (theApp.m_pCtrl == this) theApp.m_pCtrl = nullptr;
  theApp.UnregisterLiveControl(this);
}

HRESULT CQENPhoneOCXCtrl::QueryInterface(IID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // IUnknown gets the IQenDispatch pointer, so both queries return the same address. Every
  // successful query adds one reference for the caller.
  switch (iid) {
    case IID::IUnknown:
    case IID::IQenDispatch: *ppv = static_cast<IQenDispatch*>(this); break;
    case IID::IQENSIPOCX: *ppv = static_cast<IQENSIPOCX*>(this); break;
    case IID::IQenControl: *ppv = static_cast<IQenControl*>(this); break;
    default: return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CQENPhoneOCXCtrl::AddRef() { return ++m_refs; }

ULONG CQENPhoneOCXCtrl::Release() {
  // The value is decremented once and the result kept in a local, so the return value does not
  // read the deleted object.
  ULONG n = --m_refs;
  if (n == 0) delete this;
  return n;
}

// ---- window, close, drawing, message loop ---------------------------------

HRESULT CQENPhoneOCXCtrl::CreateControlWindow(IQenHostSite* site) {
  // A second call does nothing and keeps the first site. Without a message loop no timer could
  // run, so the window is refused. Creating the window is what makes this control the module's
  // event target.
  if (m_bWindowCreated) return S_OK;
  if (!m_env.loop) return E_UNEXPECTED;  // no window without a message loop
  m_pSite = site;
  m_bWindowCreated = true;
  theApp.m_pCtrl = this;
  return S_OK;
}

HRESULT CQENPhoneOCXCtrl::Close() {
  // Close reports success whatever LogOff returns.
  LogOff();
  return S_OK;
}

void CQENPhoneOCXCtrl::Draw(IQenCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!canvas) return;
  // Draws a white rectangle with an ellipse inscribed in the same bounds.
  canvas->FillRect(left, top, right, bottom, 0xFFFFFF);
  canvas->Ellipse(left, top, right, bottom);
}

int CQENPhoneOCXCtrl::MessageLoopFd() {
  // Only the epoll loop has a descriptor to poll and a RunOnce method; with any other loop, such
  // as a test's, these calls give -1 or do nothing.
  auto* real = dynamic_cast<qen::EpollMessageLoop*>(m_env.loop);
  return real ? real->PollFd() : -1;
}

void CQENPhoneOCXCtrl::RunMessageLoopOnce(int timeoutMs) {
  if (auto* real = dynamic_cast<qen::EpollMessageLoop*>(m_env.loop)) real->RunOnce(timeoutMs);
}

void CQENPhoneOCXCtrl::SetControlTimer(uint32_t id, uint32_t periodMs) {
  // The callback holds this, so every timer set here must be killed before the control is deleted;
  // the destructor does that for the known IDs.
  if (m_env.loop) m_env.loop->SetTimer(id, periodMs, [this](uint32_t tid) { OnTimer(tid); });
}

void CQENPhoneOCXCtrl::KillControlTimer(uint32_t id) {
  if (m_env.loop) m_env.loop->KillTimer(id);
}

bool CQENPhoneOCXCtrl::IsControlTimerRunning(uint32_t id) const {
  return m_env.loop && m_env.loop->IsTimerRunning(id);
}

void CQENPhoneOCXCtrl::AboutBox() {
  if (m_pSite) m_pSite->ShowAboutBox("About QEN SIP OCX Control", "QEN SIP ActiveX Control, Version 1.0");
}

// ---- start-up and log-on ----------------------------------------------------

VARIANT_BOOL CQENPhoneOCXCtrl::InitializeClientManager(VARIANT_BOOL vtbEnablVideo, int16_t shPhoneLinesCount) {
  if (shPhoneLinesCount < 1) return VARIANT_FALSE;
  // A second call would orphan the first manager's engine and lines: refuse it.
  if (m_pClientManager) return VARIANT_FALSE;
  // The manager exists before the engine starts, and the line table is sized to the count the host
  // gives.
  m_pClientManager = new CClientManager(WindowHandle());
  theApp.AllocateLines(shPhoneLinesCount);

  // The history store is optional, and an open failure only fires DatabaseInitializationError
  // while start-up carries on. The result therefore reflects the engine's Initialize alone. The
  // connection names QenHistory.dsn in the module directory.
  if (m_env.historyFactory) {
    theApp.m_database = m_env.historyFactory();
    std::string error;
    std::string connection = "FILEDSN=" + theApp.m_szModuleDir + "/QenHistory.dsn";
    if (theApp.m_database && !theApp.m_database->Open(connection, &error)) FireDatabaseInitializationError(error);
  }
  return m_pClientManager->Initialize(vtbEnablVideo != 0) ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::Login(const BStr& bstrUserName, const BStr& bstrPassword,
                                     const BStr& bstrServerAddress, const BStr& bstrTransport) {
  if (!m_pClientManager) return VARIANT_FALSE;
  std::string user = Narrow(bstrUserName), password = Narrow(bstrPassword),
              server = Narrow(bstrServerAddress), transport = Narrow(bstrTransport);
  // The user URI is built as user@server, so "1001" and "pbx" give "1001@pbx". All four settings
  // are stored even if the engine refuses the login. m_strServer, which PrepareTargetUri appends
  // to bare numbers, changes only on success.
  std::string userUri = user + "@" + server;
  m_strUserName = user;
  m_strPassword = password;
  m_strServerAddress = server;
  m_strTransport = transport;
  if (m_pClientManager->Login(user, password, userUri, server, transport) != S_OK) return VARIANT_FALSE;
  m_strServer = server;
  return VARIANT_TRUE;
}

// ---- settings that need no engine -------------------------------------------

void CQENPhoneOCXCtrl::SetRemoteVideoHwnd(int32_t hWnd) { theApp.m_hRemoteVideoWnd = hWnd; }
void CQENPhoneOCXCtrl::SetLocalVideoHwnd(int32_t hWnd) { theApp.m_hLocalVideoWnd = hWnd; }

void CQENPhoneOCXCtrl::SetAsteriskRecordingSettings(const BStr& share, const BStr& shareUser,
                                                    const BStr& sharePassword, const BStr& managerUser,
                                                    const BStr& managerPassword, const BStr& recordingPath) {
  m_strSpoolDirSambaShareName = Narrow(share);
  m_strSambaWindowsUserName = Narrow(shareUser);
  m_strSambaPassword = Narrow(sharePassword);
  m_strAsteriskManagerUserName = Narrow(managerUser);
  m_strAsteriskManagerPassword = Narrow(managerPassword);
  m_strRecordingPath = Narrow(recordingPath);
}

VARIANT_BOOL CQENPhoneOCXCtrl::IsSessionBeingRecorded(int16_t shLineIndex) {
  CPhoneLine* line = theApp.Line(shLineIndex);
  // Reports the line's recording flag; a slot with no line object gives false.
  return line && line->m_bRecording ? VARIANT_TRUE : VARIANT_FALSE;
}

// Recording belongs to the PBX recording feature, which this build does not have yet.
VARIANT_BOOL CQENPhoneOCXCtrl::StartRecord(const BStr&) { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::StopRecord() { return VARIANT_FALSE; }

// ---- call history -----------------------------------------------------------

HRESULT CQENPhoneOCXCtrl::LoadHistory(BStr* history, std::string* errorText) {
  *history = BStr(std::u16string());
  // With no open history the result is an empty string and S_OK, not an error. The output is
  // cleared first, so a failure never leaves old text behind. A failed load returns
  // DISP_E_EXCEPTION and hands back the store's text as the error message.
  if (!theApp.m_database || !theApp.m_database->IsOpen()) return S_OK;
  std::string text;
  HRESULT hr = theApp.m_database->LoadHistory(m_strLoggedUserURI, &text);
  if (FAILED(hr)) {
    if (errorText) *errorText = text;
    return DISP_E_EXCEPTION;
  }
  *history = BStr::FromUtf8(text);
  return S_OK;
}

VARIANT_BOOL CQENPhoneOCXCtrl::DeleteOldCallsRecords(int16_t days) {
  if (!theApp.m_database) return VARIANT_FALSE;
  return theApp.m_database->DeleteOldCallsRecords(days);
}

// ---- automation -------------------------------------------------------------

HRESULT CQENPhoneOCXCtrl::GetTypeInfo(const std::vector<qen::MemberInfo>** methods,
                                      const std::vector<qen::MemberInfo>** events,
                                      const qen::TypeLibraryInfo** library) {
  if (methods) *methods = &qen::DispatchMethods();
  if (events) *events = &qen::EventMembers();
  if (library) *library = &qen::TypeLibrary();
  return S_OK;
}

HRESULT CQENPhoneOCXCtrl::GetIDOfName(std::string_view name, DISPID* dispid) {
  if (!dispid) return E_POINTER;
  // Names must match exactly, letter case included.
  for (const auto& m : qen::DispatchMethods())
    if (m.name == name) {
      *dispid = m.dispid;
      return S_OK;
    }
  return DISP_E_MEMBERNOTFOUND;
}

namespace {
// Checks an argument against its declared type the way automation coerces numbers.
bool ArgFits(const Variant& v, VarType want) {
  // Bool accepts 16- and 32-bit integers. An I4 passes as I2 only when it fits, so 300 is accepted
  // and 40000 refused. Bstr also accepts Empty, the form a null string takes. Empty is never valid
  // as a declared type.
  switch (want) {
    case VarType::Bool:
      return v.Type() == VarType::Bool || v.Type() == VarType::I2 || v.Type() == VarType::I4;
    case VarType::I2:
      return v.Type() == VarType::I2 ||
             (v.Type() == VarType::I4 && v.AsI4() >= INT16_MIN && v.AsI4() <= INT16_MAX);
    case VarType::I4: return v.Type() == VarType::I4 || v.Type() == VarType::I2;
    case VarType::Bstr: return v.Type() == VarType::Bstr || v.Type() == VarType::Empty;
    case VarType::Empty: return false;
  }
  return false;
}
VARIANT_BOOL B(const Variant& v) { return v.AsBool() ? VARIANT_TRUE : VARIANT_FALSE; }
}  // namespace

HRESULT CQENPhoneOCXCtrl::Invoke(DISPID dispid, const std::vector<Variant>& args, Variant* result,
                                 uint32_t* argErr, std::string* exceptionText) {
  // Refuses before calling anything: an unknown DISPID, a wrong argument count, or the first
  // argument of the wrong type, whose index goes to argErr. These checks let InvokeMethod index
  // the arguments directly. A null result pointer is replaced by a local, so methods can always
  // write a result.
  const qen::MemberInfo* m = qen::FindMethod(dispid);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  if (args.size() != m->params.size()) return DISP_E_BADPARAMCOUNT;
  for (size_t i = 0; i < args.size(); ++i)
    if (!ArgFits(args[i], m->params[i].type)) {
      if (argErr) *argErr = static_cast<uint32_t>(i);
      return DISP_E_TYPEMISMATCH;
    }
  Variant ignored;
  return InvokeMethod(dispid, args, result ? result : &ignored, exceptionText);
}

HRESULT CQENPhoneOCXCtrl::InvokeMethod(DISPID id, const std::vector<Variant>& a, Variant* r,
                                       std::string* exceptionText) {
  // ret turns a method's VARIANT_BOOL into the result. Methods with no return value leave the
  // result empty, as reset below.
  auto ret = [r](VARIANT_BOOL b) {
    *r = Variant::BoolRaw(b);
    return S_OK;
  };
  auto str = [&a](size_t i) -> const BStr& { return a[i].AsBstr(); };
  *r = Variant();
  switch (id) {
    case qen::dm::AboutBox: AboutBox(); return S_OK;
    case qen::dm::InitializeClientManager: return ret(InitializeClientManager(B(a[0]), a[1].AsI2()));
    case qen::dm::Login: return ret(Login(str(0), str(1), str(2), str(3)));
    case qen::dm::MakeCall: return ret(MakeCall(str(0), str(1), str(2)));
    case qen::dm::LogOff: return ret(LogOff());
    case qen::dm::HoldSession: return ret(HoldSession());
    case qen::dm::UnHoldSession: return ret(UnHoldSession());
    case qen::dm::HangupCall: return ret(HangupCall());
    case qen::dm::Redial: return ret(Redial());
    case qen::dm::SetDNDState: SetDNDState(B(a[0])); return S_OK;
    case qen::dm::SetAutoAnswerState: SetAutoAnswerState(B(a[0])); return S_OK;
    case qen::dm::IsThereAnEstablishedSession: return ret(IsThereAnEstablishedSession(a[0].AsI2()));
    case qen::dm::SendDTMF: return ret(SendDTMF(str(0)));
    case qen::dm::ShutDown: return ret(ShutDown());
    case qen::dm::SetForwardSettings:
      return ret(SetForwardSettings(B(a[0]), str(1), B(a[2]), str(3), B(a[4]), str(5), a[6].AsI2()));
    case qen::dm::TransferSession: return ret(TransferSession(str(0)));
    case qen::dm::SetVolume: return ret(SetVolume(str(0), a[1].AsI4()));
    case qen::dm::SetMuteState: return ret(SetMuteState(str(0), B(a[1])));
    case qen::dm::InvokeTuningWizard: return ret(InvokeTuningWizard());
    case qen::dm::StartRecord: return ret(StartRecord(str(0)));
    case qen::dm::StopRecord: return ret(StopRecord());
    case qen::dm::SwitchToLine: return ret(SwitchToLine(a[0].AsI2()));
    case qen::dm::IsSessionBeingRecorded: return ret(IsSessionBeingRecorded(a[0].AsI2()));
    case qen::dm::AcceptCall: return ret(AcceptCall());
    case qen::dm::SetRemoteVideoHwnd: SetRemoteVideoHwnd(a[0].AsI4()); return S_OK;
    case qen::dm::SetLocalVideoHwnd: SetLocalVideoHwnd(a[0].AsI4()); return S_OK;
    case qen::dm::SetAsteriskRecordingSettings:
      SetAsteriskRecordingSettings(str(0), str(1), str(2), str(3), str(4), str(5));
      return S_OK;
    // A history failure becomes the call's error: the store's text goes to exceptionText and the
    // failing HRESULT is returned.
    case qen::dm::LoadHistory: {
      BStr text;
      std::string error;
      HRESULT hr = LoadHistory(&text, &error);
      if (FAILED(hr)) {
        if (exceptionText) *exceptionText = error;
        return hr;
      }
      *r = Variant::Str(text);
      return S_OK;
    }
    case qen::dm::EnableCallWaiting: EnableCallWaiting(B(a[0])); return S_OK;
    case qen::dm::DeleteOldCallsRecords: return ret(DeleteOldCallsRecords(a[0].AsI2()));
  }
  // Reached for a DISPID that FindMethod knows but this switch does not handle.
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT CQENPhoneOCXCtrl::Advise(IQenEventSink* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  // Each sink gets the next cookie and one reference, held until Unadvise or the destructor
  // releases it.
  sink->AddRef();
  *cookie = m_nextCookie++;
  m_sinks[*cookie] = sink;
  return S_OK;
}

HRESULT CQENPhoneOCXCtrl::Unadvise(DWORD cookie) {
  auto it = m_sinks.find(cookie);
  if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
  IQenEventSink* sink = it->second;
  // The entry leaves the map before Release, so the map never points at a sink whose last
  // reference is gone.
  m_sinks.erase(it);
  sink->Release();
  return S_OK;
}

// ---- events -------------------------------------------------------------------

void CQENPhoneOCXCtrl::FireEvent(DISPID dispid, std::vector<Variant> args) {
  // A sink may disconnect itself or others from inside its handler.
  std::vector<std::pair<DWORD, IQenEventSink*>> sinks(m_sinks.begin(), m_sinks.end());
  // Every snapshot sink is held for the whole loop, so one that unadvises itself mid-event stays
  // valid until the loop ends.
  for (auto& [cookie, sink] : sinks) sink->AddRef();
  AddRef();  // a handler may release the host's last reference
  for (auto& [cookie, sink] : sinks) {
    // A sink removed by an earlier handler during this event is skipped; one added during it first
    // hears the next event.
    if (m_sinks.count(cookie)) sink->OnEvent(dispid, args);
  }
  for (auto& [cookie, sink] : sinks) sink->Release();
  Release();
}

void CQENPhoneOCXCtrl::FireSessionDisconnected(int32_t line, const std::string& text) {
  // When the current line ends, the manager rereads its media settings before the host is told.
  if (m_pClientManager && line == m_pClientManager->m_nCurrentLine && m_pClientManager->m_pClient)
    m_pClientManager->GetMediaSettings(m_pClientManager->m_pClient);
  FireEvent(qen::ev::SessionDisconnected, {L(line), S(text)});
}

void CQENPhoneOCXCtrl::FireUserLoggingOn() { FireEvent(qen::ev::UserLoggingOn, {}); }
void CQENPhoneOCXCtrl::FireUserLoggedOn(const std::string& u) { FireEvent(qen::ev::UserLoggedOn, {S(u)}); }
void CQENPhoneOCXCtrl::FireUserLoggingOff() { FireEvent(qen::ev::UserLoggingOff, {}); }
void CQENPhoneOCXCtrl::FireUserLoggedOff() { FireEvent(qen::ev::UserLoggedOff, {}); }
void CQENPhoneOCXCtrl::FireUserLoginFailed() { FireEvent(qen::ev::UserLoginFailed, {}); }
void CQENPhoneOCXCtrl::FireServerLoggedUserOff() { FireEvent(qen::ev::ServerLoggedUserOff, {}); }
void CQENPhoneOCXCtrl::FireLocalPresenceAgentLoggedOff(const std::string& u) {
  FireEvent(qen::ev::LocalPresenceAgentLoggedOff, {S(u)});
}
void CQENPhoneOCXCtrl::FireRemotePresenceAgentLoggedOff(const std::string& u) {
  FireEvent(qen::ev::RemotePresenceAgentLoggedOff, {S(u)});
}
void CQENPhoneOCXCtrl::FireIdleSession(int32_t l) { FireEvent(qen::ev::IdleSession, {L(l)}); }
void CQENPhoneOCXCtrl::FireSessionAnswering(int32_t l) { FireEvent(qen::ev::SessionAnswering, {L(l)}); }
void CQENPhoneOCXCtrl::FireSessionHolded(int32_t l, const std::string& u) {
  FireEvent(qen::ev::SessionHolded, {L(l), S(u)});
}
void CQENPhoneOCXCtrl::FireInProgressSession(int32_t l, const std::string& u, const std::string& t) {
  FireEvent(qen::ev::InProgressSession, {L(l), S(u), S(t)});
}
void CQENPhoneOCXCtrl::FireSessionEstablished(int32_t l, const std::string& u) {
  FireEvent(qen::ev::SessionEstablished, {L(l), S(u)});
}
void CQENPhoneOCXCtrl::FireIncomingReferredSession(const std::string& n, const std::string& u,
                                                   const std::string& by, int32_t l) {
  FireEvent(qen::ev::IncomingReferredSession, {S(n), S(u), S(by), L(l)});
}
void CQENPhoneOCXCtrl::FireIncomingSession(const std::string& n, const std::string& u, int32_t l) {
  FireEvent(qen::ev::IncomingSession, {S(n), S(u), L(l)});
}
void CQENPhoneOCXCtrl::FireSessionReferred(int32_t l) { FireEvent(qen::ev::SessionReferred, {L(l)}); }
void CQENPhoneOCXCtrl::FireCallDurationUpdate(const std::string& d, int32_t l) {
  FireEvent(qen::ev::CallDurationUpdate, {S(d), L(l)});
}
void CQENPhoneOCXCtrl::FireSessionForwardSucceeded(const std::string& u) {
  FireEvent(qen::ev::SessionForwardSucceeded, {S(u)});
}
void CQENPhoneOCXCtrl::FireSessionForwardFailed(const std::string& u) {
  FireEvent(qen::ev::SessionForwardFailed, {S(u)});
}
void CQENPhoneOCXCtrl::FireSessionNoAnswerForwardSucceeded(const std::string& u, int32_t l) {
  FireEvent(qen::ev::SessionNoAnswerForwardSucceeded, {S(u), L(l)});
}
void CQENPhoneOCXCtrl::FireSpeakerVolumeChange(int32_t v) { FireEvent(qen::ev::SpeakerVolumeChange, {Variant::I4(v)}); }
void CQENPhoneOCXCtrl::FireMicrophoneVolumeChange(int32_t v) {
  FireEvent(qen::ev::MicrophoneVolumeChange, {Variant::I4(v)});
}
void CQENPhoneOCXCtrl::FireSpeakerIntensityLevelChange(int32_t v) {
  FireEvent(qen::ev::SpeakerIntensityLevelChange, {Variant::I4(v)});
}
void CQENPhoneOCXCtrl::FireMicrophoneIntensityLevelChange(int32_t v) {
  FireEvent(qen::ev::MicrophoneIntensityLevelChange, {Variant::I4(v)});
}
void CQENPhoneOCXCtrl::FireReadyToExit() { FireEvent(qen::ev::ReadyToExit, {}); }
void CQENPhoneOCXCtrl::FireTuningWizardMediaControllerBusy() {
  FireEvent(qen::ev::TuningWizardMediaControllerBusy, {});
}
void CQENPhoneOCXCtrl::FireSaveRecordingFileFailed() { FireEvent(qen::ev::SaveRecordingFileFailed, {}); }
void CQENPhoneOCXCtrl::FireLoginToEngineEventsViewerTimeout(int32_t l) {
  FireEvent(qen::ev::LoginToEngineEventsViewerTimeout, {L(l)});
}
void CQENPhoneOCXCtrl::FireRetrieveParticipantUriTimeout(int32_t l) {
  FireEvent(qen::ev::RetrieveParticipantUriTimeout, {L(l)});
}
void CQENPhoneOCXCtrl::FireRecordFailed(int32_t l) { FireEvent(qen::ev::RecordFailed, {L(l)}); }
void CQENPhoneOCXCtrl::FireWaitingSessionParticipantStaticReset(int32_t l) {
  FireEvent(qen::ev::WaitingSessionParticipantStaticReset, {L(l)});
}
void CQENPhoneOCXCtrl::FireNewCDR(int32_t id, const std::string& n, const std::string& u, const std::string& type,
                                  bool answered, const std::string& date, const std::string& time,
                                  const std::string& duration) {
  FireEvent(qen::ev::NewCDR,
            {Variant::I4(id), S(n), S(u), S(type), Variant::Bool(answered), S(date), S(time), S(duration)});
}
void CQENPhoneOCXCtrl::FireDatabaseInitializationError(const std::string& e) {
  FireEvent(qen::ev::DatabaseInitializationError, {S(e)});
}
void CQENPhoneOCXCtrl::FireSpeakerControlsStateUpdate(bool s) {
  FireEvent(qen::ev::SpeakerControlsStateUpdate, {Variant::Bool(s)});
}
void CQENPhoneOCXCtrl::FireMicControlsStateUpdate(bool s) {
  FireEvent(qen::ev::MicControlsStateUpdate, {Variant::Bool(s)});
}
void CQENPhoneOCXCtrl::FireLoadHistoryError(const std::string& e) { FireEvent(qen::ev::LoadHistoryError, {S(e)}); }
void CQENPhoneOCXCtrl::FireSaveCdrFailed(const std::string& e) { FireEvent(qen::ev::SaveCdrFailed, {S(e)}); }
