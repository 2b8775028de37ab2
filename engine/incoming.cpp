// Incoming and referred sessions: where an offered call goes, and the new call
// that a transfer request from the far end asks for.
#include <memory>

#include "control/ctrl.h"
#include "control/log.h"
#include "control/module.h"
#include "engine/call_records.h"
#include "engine/client_manager.h"

// Delegates the free-line search to the module; on true, index holds the chosen line entry.
bool CClientManager::FindFreeLine(int32_t* index) { return theApp.FindFreeLine(index); }

// Decides where an offered session goes: a message ring for a call that is not voice, a busy
// rejection, a forward, or a new line. kept becomes true only when a line took over the caller's
// session reference; the caller must then stop releasing it.
HRESULT CClientManager::HandleIncomingSession(IRTCSession* session, bool* kept) {
  *kept = false;
  bool busy = false;

  RTC_SESSION_TYPE type;
  HRESULT hr = session->get_Type(&type);
  if (FAILED(hr)) {
    WriteLog("get_Session_Type failed %x", hr);
    return hr;
  }
  // Only PC-to-PC and PC-to-phone sessions reach the line logic; every other type returns S_OK
  // with kept still false.
  if (type != RTCST_PC_TO_PC && type != RTCST_PC_TO_PHONE) {
    // Not a voice call: a message ring and nothing more.
    if (m_pClient) m_pClient->PlayRing(RTCRT_MESSAGE, VARIANT_TRUE);
    return S_OK;
  }

  ComPtr<IRTCSessionCallControl> control;
  hr = QueryInterfaceAs(session, control.Put());
  if (FAILED(hr)) {
    WriteLog("IRTCSessionCallControl, QueryInterface failed %x", hr);
    return hr;
  }
  VARIANT_BOOL referred = VARIANT_FALSE;
  hr = control->get_IsReferred(&referred);
  if (FAILED(hr)) {
    WriteLog("get_IsReferred failed %x", hr);
    return hr;
  }
  BStr referredBy;
  // A referred call whose referrer cannot be read is still offered, with a default referred-by
  // value.
  if (referred && FAILED(control->get_ReferredByURI(&referredBy))) referredBy = BStr();

  BStr uri, name;
  // S_FALSE (no participant) does not count as FAILED, so such a call goes on with empty uri and
  // name.
  hr = GetParticipant(session, &uri, &name);
  if (FAILED(hr)) {
    WriteLog("HandleIncomingSession, GetParticipant failed %x", hr);
    return hr;
  }

  int32_t index = -1;
  // A line is usable only if one is free and either call waiting is on or no line is occupied.
  // With call waiting off and one call up, haveLine is false even when a second entry is free.
  bool haveLine = FindFreeLine(&index) && (m_bCallWaiting || !theApp.AnyLineOccupied());
  if (!haveLine) {
    if (!m_bOnBusyForward) {
      hr = session->Terminate(RTCTR_BUSY);
      if (FAILED(hr)) {
        WriteLog("HandleIncomingSession, Terminate failed %x", hr);
        return hr;
      }
      // The rejected call is recorded with no line and as not connected.
      InsertCDR(this, nullptr, false, name, uri);
      return hr;
    }
    busy = true;
  }

  // Always-forward is reached only with a usable line or with busy-forward on; a busy caller with
  // busy-forward off was already rejected above.
  if (m_bAlwaysForward) return ForwardSession(session, m_bstrAlwaysForwardURI, uri);
  if (busy) return ForwardSession(session, m_bstrOnBusyForwardURI, uri);

  // Reached only when haveLine held, so index is the free entry FindFreeLine chose.
  auto line = std::make_unique<CPhoneLine>(this, index);
  line->m_bIncoming = 1;
  line->m_bstrParticipantURI = uri;
  line->m_bstrParticipantName = name;
  theApp.PutLine(index, std::move(line));
  CPhoneLine* placed = theApp.Line(index);
  if (!placed) return E_UNEXPECTED;  // the entry was free a moment ago
  placed->m_pSession = session;      // the caller's reference passes to the line
  *kept = true;

  // The line is placed first, so a do-not-disturb call is ended through the line like any other.
  if (m_bDND) {
    placed->Terminate(RTCTR_DND);
  } else if (m_bAutoAnswer && index == 0) {
    placed->Answer();
  } else {
    if (CQENPhoneOCXCtrl* ctrl = theApp.m_pCtrl) {
      if (referred)
        ctrl->FireIncomingReferredSession(name.Utf8(), uri.Utf8(), referredBy.Utf8(), index);
      else
        ctrl->FireIncomingSession(name.Utf8(), uri.Utf8(), index);
    }
    StartRinging(index);
    StartCallDuration(index);
  }
  return S_OK;
}

// Accepts a transfer request from the far end, holds the session it came on, and starts the call
// it names through CreateTransferedSession. A failure before Accept leaves the request unanswered
// and returns that code.
HRESULT CClientManager::HandleTransferedSessionEvent(IUnknown* event) {
  ComPtr<IRTCSessionReferredEvent> ev;
  HRESULT hr = QueryInterfaceAs(event, ev.Put());
  if (FAILED(hr)) {
    WriteLog("IRTCSessionReferredEvent, QueryInterface failed %x", hr);
    return hr;
  }
  BStr referTo, referredBy, cookie;
  if (FAILED(hr = ev->get_ReferToURI(&referTo))) {
    WriteLog("get_ReferToURI failed %x", hr);
    return hr;
  }
  if (FAILED(hr = ev->get_ReferredByURI(&referredBy))) {
    WriteLog("get_ReferredByURI failed %x", hr);
    return hr;
  }
  if (FAILED(hr = ev->get_ReferCookie(&cookie))) {
    WriteLog("get_ReferCookie failed %x", hr);
    return hr;
  }
  ComPtr<IRTCSession> session;
  if (FAILED(hr = ev->get_Session(session.Put()))) {
    WriteLog("get_Session failed %x", hr);
    return hr;
  }
  if (FAILED(hr = ev->Accept())) {
    WriteLog("Accept failed %x", hr);
    return hr;
  }
  // The hold result is not checked; a session already on hold is left as it is.
  HoldCall(session.Get());
  // A transfer asks for a voice call; keep that when the type cannot be read.
  RTC_SESSION_TYPE type = RTCST_PC_TO_PC;
  if (FAILED(session->get_Type(&type))) type = RTCST_PC_TO_PC;
  // Its result is not checked, so this method returns S_OK once Accept has succeeded.
  CreateTransferedSession(type, referredBy, cookie, referTo);
  WriteLog("HandleTransferedSessionEvent succeeded");
  return S_OK;
}

// Builds the outgoing session for a transfer: it carries the referrer and cookie from the request
// and calls the refer-to URI, which also serves as the participant's display name. Unlike
// MakeCall, no creation flags are passed.
HRESULT CClientManager::CreateTransferedSession(RTC_SESSION_TYPE type, const BStr& referredBy, const BStr& cookie,
                                                const BStr& referTo) {
  ComPtr<IRTCSession> session;
  HRESULT hr = m_pClient ? m_pClient->CreateSession(type, BStr(), nullptr, 0, session.Put()) : E_POINTER;
  if (FAILED(hr)) {
    WriteLog("CreateSession failed %x", hr);
    // A session that cannot be created is only logged; the method still reports S_OK.
    return S_OK;
  }
  ComPtr<IRTCSessionCallControl> control;
  if (FAILED(hr = session.As(&control))) {
    WriteLog("IRTCSessionCallControl, QueryInterface failed %x", hr);
    return hr;
  }
  if (FAILED(hr = control->put_ReferredByURI(referredBy))) {
    WriteLog("put_ReferredByURI failed %x", hr);
    return hr;
  }
  if (FAILED(hr = control->put_ReferCookie(cookie))) {
    WriteLog("put_ReferCookie failed %x", hr);
    return hr;
  }
  ComPtr<IRTCParticipant> participant;
  if (FAILED(hr = session->AddParticipant(referTo, referTo, participant.Put()))) {
    WriteLog("AddParticipant failed %x", hr);
    return hr;
  }
  WriteLog("CreateTransferedSession succeeded");

  int32_t index = -1;
  // The new line gets no participant fields; DeliverSessionStateToWindow fills them from the
  // session on its first in-progress state.
  if (FindFreeLine(&index)) {
    theApp.PutLine(index, std::make_unique<CPhoneLine>(this, index));
    // The reference moves to the line only if the entry exists; otherwise the ComPtr releases the
    // session on return.
    if (CPhoneLine* line = theApp.Line(index)) line->m_pSession = session.Detach();
  } else {
    // No line can show this call, so it is ended rather than left running unseen.
    hr = session->Terminate(RTCTR_NORMAL);
    if (FAILED(hr)) WriteLog("TerminateSession, Terminate failed %x", hr);
  }
  return S_OK;
}
