// Call control: the host's per-call and per-line methods and the call-handling switches.
#include <strings.h>

#include <algorithm>
#include <memory>

#include "control/ctrl.h"
#include "control/log.h"
#include "control/module.h"
#include "control/phone_line.h"
#include "engine/client_manager.h"

namespace {
// A plain IPv4 address: what can be dialled without a registrar.
bool HasThreeDots(const std::string& uri) { return std::count(uri.begin(), uri.end(), '.') == 3; }

// Maps a session-type name to its engine value, ignoring letter case; on no match *type is left
// unchanged and false is returned. The length check matters because strcasecmp stops at the first
// NUL of c_str(). Text "IM\0X" would otherwise match "IM", but its size is 4, not 2.
bool SessionTypeOf(const std::string& text, RTC_SESSION_TYPE* type) {
  static const struct {
    const char* text;
    RTC_SESSION_TYPE type;
  } kTypes[] = {
      {"PC_TO_PC", RTCST_PC_TO_PC}, {"PC_TO_PHONE", RTCST_PC_TO_PHONE}, {"PHONE_TO_PHONE", RTCST_PHONE_TO_PHONE},
      {"IM", RTCST_IM},             {"MULTIPARTY_IM", RTCST_MULTIPARTY_IM}, {"APPLICATION", RTCST_APPLICATION},
  };
  for (const auto& t : kTypes)
    if (::strcasecmp(text.c_str(), t.text) == 0 && text.size() == std::char_traits<char>::length(t.text)) {
      *type = t.type;
      return true;
    }
  return false;
}
}  // namespace

// ---- placing calls -------------------------------------------------------------

namespace {
// The target of a call or a transfer as the engine gets it; false when refused.
bool PrepareTargetUri(const CQENPhoneOCXCtrl& ctrl, std::string uri, std::string* out) {
  if (uri.empty()) return false;
  if (!ctrl.m_strLoggedUserURI.empty()) {
    if (uri.find('@') == std::string::npos) uri += "@" + ctrl.m_strServer;
  } else if (!HasThreeDots(uri)) {
    return false;
  }
  if (uri == ctrl.m_strLoggedUserURI) return false;  // nobody calls himself
  *out = uri;
  return true;
}
}  // namespace

// The checks run before any line object is made, so a refused call leaves the line table
// untouched. They run in order: a manager, a valid and free current line, a target
// PrepareTargetUri accepts, and a known session type.
VARIANT_BOOL CQENPhoneOCXCtrl::MakeCall(const BStr& bstrSessionType, const BStr& bstrUserURI,
                                        const BStr& bstrUserName) {
  CClientManager* m = m_pClientManager;
  if (!m) return VARIANT_FALSE;
  const int32_t current = m->m_nCurrentLine;
  // Outgoing calls go on the current line only, and only when it is free.
  if (!theApp.IsValidLine(current) || theApp.IsLineOccupied(current)) return VARIANT_FALSE;
  std::string uri;
  if (!PrepareTargetUri(*this, bstrUserURI.Utf8(), &uri)) return VARIANT_FALSE;
  RTC_SESSION_TYPE type{};
  if (!SessionTypeOf(bstrSessionType.Utf8(), &type)) return VARIANT_FALSE;

  // PutLine places a fresh line object in the current slot, which the check above found free. The
  // pointer is then read back from the table.
  theApp.PutLine(current, std::make_unique<CPhoneLine>(m, current));
  CPhoneLine* line = theApp.Line(current);
  if (line && line->PlaceCall(type, BStr::FromUtf8(uri), bstrUserName)) {
    // The completed URI, domain included while registered, is what Redial later dials again.
    m_strLastDialedURI = uri;
    return VARIANT_TRUE;
  }
  WriteLog("MakeCall failed");
  // The line is removed before the event fires, so a handler that checks the slot finds it free.
  theApp.DeleteLine(current);
  // The host always gets an end for a call it started.
  FireSessionDisconnected(current, "");
  return VARIANT_FALSE;
}

// Dials the URI MakeCall last stored, always as a PC-to-PC session with no display name, under the
// same free-line checks. A failure cleans up and reports as MakeCall does.
VARIANT_BOOL CQENPhoneOCXCtrl::Redial() {
  CClientManager* m = m_pClientManager;
  if (!m) return VARIANT_FALSE;
  const int32_t current = m->m_nCurrentLine;
  if (!theApp.IsValidLine(current) || theApp.IsLineOccupied(current) || m_strLastDialedURI.empty())
    return VARIANT_FALSE;
  // While registered the stored URI already carries its domain.
  if (m_strLoggedUserURI.empty() && !HasThreeDots(m_strLastDialedURI)) return VARIANT_FALSE;

  theApp.PutLine(current, std::make_unique<CPhoneLine>(m, current));
  CPhoneLine* line = theApp.Line(current);
  if (line && line->PlaceCall(RTCST_PC_TO_PC, BStr::FromUtf8(m_strLastDialedURI), BStr())) return VARIANT_TRUE;
  theApp.DeleteLine(current);
  WriteLog("Redial failed");
  FireSessionDisconnected(current, "");
  return VARIANT_FALSE;
}

// ---- the current line's call ------------------------------------------------------

namespace {
CPhoneLine* CurrentLine(CClientManager* m) { return m ? theApp.Line(m->m_nCurrentLine) : nullptr; }
}  // namespace

VARIANT_BOOL CQENPhoneOCXCtrl::AcceptCall() {
  CPhoneLine* line = CurrentLine(m_pClientManager);
  RTC_SESSION_STATE state{};
  if (!line || !line->GetState(&state)) return VARIANT_FALSE;
  // Only a session still in the incoming state can be answered; any other state gives false
  // without calling the engine.
  if (state != RTCSS_INCOMING) return VARIANT_FALSE;
  return line->Answer() ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::HangupCall() {
  CPhoneLine* line = CurrentLine(m_pClientManager);
  RTC_SESSION_STATE state{};
  // An incoming call is ended with the reject reason; a call in any other state ends with the
  // normal reason.
  if (!line || !line->GetState(&state)) return VARIANT_FALSE;
  // The line stays until the engine reports the session disconnected.
  return line->Terminate(state == RTCSS_INCOMING ? RTCTR_REJECT : RTCTR_NORMAL) ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::HoldSession() {
  CPhoneLine* line = CurrentLine(m_pClientManager);
  return line && line->Hold() ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::UnHoldSession() {
  CPhoneLine* line = CurrentLine(m_pClientManager);
  // Unhold goes through the manager with the line's session, so a line without a session is
  // refused first.
  if (!line || !line->HasSession()) return VARIANT_FALSE;
  return line->m_pClientManager->UnholdCall(line->m_pSession) == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::TransferSession(const BStr& strReferURI) {
  CPhoneLine* line = CurrentLine(m_pClientManager);
  if (!line) return VARIANT_FALSE;
  std::string uri;
  // The refer target follows the same rules as a dialled number, so "1002" becomes "1002@" plus
  // the server while registered. The completed URI is passed for both target arguments.
  if (!PrepareTargetUri(*this, strReferURI.Utf8(), &uri)) return VARIANT_FALSE;
  if (!line->HasSession()) return VARIANT_FALSE;
  BStr target = BStr::FromUtf8(uri);
  return line->m_pClientManager->TransferSession(line->m_pSession, target, target) == S_OK ? VARIANT_TRUE
                                                                                          : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::SwitchToLine(int16_t shLineIndex) {
  CClientManager* m = m_pClientManager;
  if (!m) return VARIANT_FALSE;
  // There is no such line: refuse rather than point the current line outside the table.
  if (!theApp.IsValidLine(shLineIndex)) return VARIANT_FALSE;

  const int32_t old = m->m_nCurrentLine;
  // HoldSession acts on whatever m_nCurrentLine is, so it must run before the index changes below.
  // A false result from it is what leads to the fallback event.
  if (old >= 0 && theApp.IsLineOccupied(old) && !HoldSession()) {
    // A call that cannot be held (still being set up) is shown as held; a call
    // still ringing on the old line just keeps ringing.
    CPhoneLine* line = theApp.Line(old);
    RTC_SESSION_STATE state{};
    if (!(line && line->GetState(&state) && state == RTCSS_INCOMING)) FireSessionHolded(old, "");
  }

  // Past this point the switch cannot be refused: an empty slot still becomes current and gives
  // true. For a line with an object, the host first gets the call's running duration, then the
  // result of RefreshCurrentLine.
  m->m_nCurrentLine = shLineIndex;
  CPhoneLine* line = theApp.Line(shLineIndex);
  if (!line) return VARIANT_TRUE;
  std::string duration;
  if (line->GetCallDuration(&duration)) FireCallDurationUpdate(duration, shLineIndex);
  return RefreshCurrentLine() ? VARIANT_TRUE : VARIANT_FALSE;
}

// ---- media ----------------------------------------------------------------------------

VARIANT_BOOL CQENPhoneOCXCtrl::SendDTMF(const BStr& strDTMF) {
  if (!m_pClientManager) return VARIANT_FALSE;
  // No line is named here; the digits go to the manager as UTF-8.
  return m_pClientManager->SendDTMF(strDTMF.Utf8()) == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::SetVolume(const BStr& strDevice, int32_t lVolume) {
  if (!m_pClientManager) return VARIANT_FALSE;
  return m_pClientManager->SetVolume(strDevice.Utf8(), lVolume) == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::SetMuteState(const BStr& bstrAudioDevice, VARIANT_BOOL vtbMuteState) {
  if (!m_pClientManager) return VARIANT_FALSE;
  return m_pClientManager->SetMuteState(bstrAudioDevice.Utf8(), vtbMuteState != 0) == S_OK ? VARIANT_TRUE
                                                                                             : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::InvokeTuningWizard() {
  CClientManager* m = m_pClientManager;
  if (!m || !m->m_pClient) return VARIANT_FALSE;
  // Opens the engine's tuning wizard on the manager's window. Every failure is logged with its
  // HRESULT in hex. A media-controller-state error also fires TuningWizardMediaControllerBusy, so
  // the host can tell that case from other failures.
  HRESULT hr = m->m_pClient->InvokeTuningWizard(m->m_hCtrlWnd);
  if (hr == S_OK) {
    WriteLog("InvokeTuningWizard succeeded");
    return VARIANT_TRUE;
  }
  WriteLog("InvokeTuningWizard failed %x", hr);
  if (hr == RTC_E_MEDIA_CONTROLLER_STATE) FireTuningWizardMediaControllerBusy();
  return VARIANT_FALSE;
}

// ---- switches ---------------------------------------------------------------------------

void CQENPhoneOCXCtrl::SetDNDState(VARIANT_BOOL v) {
  // These three switches only store flags on the manager and do nothing when there is no manager.
  if (m_pClientManager) m_pClientManager->m_bDND = v != 0;
}
void CQENPhoneOCXCtrl::SetAutoAnswerState(VARIANT_BOOL v) {
  if (m_pClientManager) m_pClientManager->m_bAutoAnswer = v != 0;
}
void CQENPhoneOCXCtrl::EnableCallWaiting(VARIANT_BOOL v) {
  if (m_pClientManager) m_pClientManager->m_bCallWaiting = v != 0;
}

VARIANT_BOOL CQENPhoneOCXCtrl::IsThereAnEstablishedSession(int16_t i) {
  // Answers from the line table alone: any occupied line counts whatever its session state, and
  // the engine is not asked.
  return theApp.IsLineOccupied(i) ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::SetForwardSettings(VARIANT_BOOL bAlwaysForward, const BStr& strAlwaysForwardURI,
                                                  VARIANT_BOOL bOnBusyForward, const BStr& strOnBusyForwardURI,
                                                  VARIANT_BOOL bNoAnswerForward, const BStr& strNoAnswerForwardURI,
                                                  int16_t shNoAnswerForwardPeriod) {
  // Stores all three forwarding rules at once: a flag and a URI for each, plus the no-answer
  // period as given. Nothing is validated, and the result is true whenever a manager exists.
  CClientManager* m = m_pClientManager;
  if (!m) return VARIANT_FALSE;
  m->m_bAlwaysForward = bAlwaysForward != 0;
  m->m_bNoAnswerForward = bNoAnswerForward != 0;
  m->m_bOnBusyForward = bOnBusyForward != 0;
  // A null string arrives as an empty one.
  m->m_bstrAlwaysForwardURI = BStr(strAlwaysForwardURI.Wide());
  m->m_bstrNoAnswerForwardURI = BStr(strNoAnswerForwardURI.Wide());
  m->m_bstrOnBusyForwardURI = BStr(strOnBusyForwardURI.Wide());
  m->m_nNoAnswerForwardPeriod = shNoAnswerForwardPeriod;
  return VARIANT_TRUE;
}

// ---- log-off and shutdown -------------------------------------------------------------

VARIANT_BOOL CQENPhoneOCXCtrl::LogOff() {
  // Nothing to log off from.
  if (!m_pClientManager) return VARIANT_TRUE;
  // The result depends only on whether the manager's LogOff returns S_OK.
  return m_pClientManager->LogOff() == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL CQENPhoneOCXCtrl::ShutDown() {
  // True means the engine accepted PrepareForShutdown. On either failure path ReadyToExit fires at
  // once and false is returned. With no manager at all, the result is false and no event fires.
  CClientManager* m = m_pClientManager;
  if (!m) return VARIANT_FALSE;
  // Whenever the shutdown cannot start, the host still gets its ReadyToExit.
  if (!m->m_pClient) {
    WriteLog("Client is already turned off.");
    FireReadyToExit();
    return VARIANT_FALSE;
  }
  HRESULT hr = m->m_pClient->PrepareForShutdown();
  if (hr != S_OK) {
    WriteLog("PrepareForShutdown failed %x", hr);
    FireReadyToExit();
    return VARIANT_FALSE;
  }
  WriteLog("PrepareForShutdown succeeded.");
  return VARIANT_TRUE;
}
