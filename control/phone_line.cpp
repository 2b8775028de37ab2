/*
 * Wraps one call session on one line, forwarding each operation either to the session itself or to
 * the owning client manager. Every method checks for an owner and, except PlaceCall, a session
 * first, returning false rather than calling through null. Engine HRESULTs other than S_OK become
 * false, with a log entry for Answer, Terminate and GetState.
 */
#include "control/phone_line.h"

#include "control/log.h"
#include "engine/client_manager.h"

CPhoneLine::CPhoneLine(CClientManager* owner, int32_t lineIndex)
    : m_pClientManager(owner), m_shLineIndex(lineIndex) {}

CPhoneLine::~CPhoneLine() {
  if (IRTCSession* s = m_pSession) {
    // The pointer is cleared before Release, so anything reached from Release sees the line with
    // no session.
    m_pSession = nullptr;
    s->Release();
  }
}

bool CPhoneLine::PlaceCall(RTC_SESSION_TYPE type, const BStr& remoteUri, const BStr& displayName) {
  if (!m_pClientManager) return false;
  // The client manager fills m_pSession through its address, which is how the line comes to own
  // the new session's reference.
  return m_pClientManager->MakeCall(type, &m_pSession, remoteUri, displayName);
}

bool CPhoneLine::Hold() {
  if (!HasSession()) return false;
  return m_pClientManager->HoldCall(m_pSession) == S_OK;
}

bool CPhoneLine::Answer() {
  if (!HasSession()) return false;
  HRESULT hr = m_pSession->Answer();
  if (hr != S_OK) {
    WriteLog("Answer failed %x", hr);
    return false;
  }
  return true;
}

bool CPhoneLine::Terminate(RTC_TERMINATE_REASON reason) {
  if (!HasSession()) return false;
  HRESULT hr = m_pSession->Terminate(reason);
  if (hr != S_OK) {
    WriteLog("TerminateSession, Terminate failed %x", hr);
    return false;
  }
  // The reason is recorded only after the engine accepted the termination.
  m_lTerminateReason = reason;
  return true;
}

bool CPhoneLine::GetState(RTC_SESSION_STATE* state) {
  if (!HasSession() || !state) return false;
  HRESULT hr = m_pSession->get_State(state);
  if (hr != S_OK) {
    WriteLog("GetSessionState, get_State failed %x", hr);
    return false;
  }
  return true;
}

bool CPhoneLine::GetParticipant(BStr* uri, BStr* name) {
  if (!HasSession()) return false;
  return m_pClientManager->GetParticipant(m_pSession, uri, name) == S_OK;
}
