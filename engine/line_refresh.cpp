// Reading and re-announcing the current line after a line switch.
#include "control/ctrl.h"
#include "control/module.h"
#include "control/phone_line.h"
#include "engine/client_manager.h"

namespace {
CClientManager* Manager() { return theApp.m_pCtrl ? theApp.m_pCtrl->m_pClientManager : nullptr; }
}  // namespace

bool GetCurrentLineSessionState(RTC_SESSION_STATE* state) {
  CClientManager* m = Manager();
  if (!m) return false;
  CPhoneLine* line = theApp.Line(m->m_nCurrentLine);
  if (!line || !line->m_pSession) return false;
  return line->GetState(state);
}

bool RefreshCurrentLine() {
  CClientManager* m = Manager();
  if (!m) return false;
  RTC_SESSION_STATE state{};
  if (!GetCurrentLineSessionState(&state)) return false;
  const int32_t current = m->m_nCurrentLine;
  switch (state) {
    case RTCSS_INCOMING: {
      // Still ringing: offer it to the host again.
      BStr uri, name;
      CPhoneLine* line = theApp.Line(current);
      if (line && line->GetParticipant(&uri, &name))
        if (CQENPhoneOCXCtrl* c = theApp.m_pCtrl) c->FireIncomingSession(name.Utf8(), uri.Utf8(), current);
      return true;
    }
    case RTCSS_HOLD:
      // Coming back to a held call resumes it; the host hears of it when it connects.
      if (theApp.m_pCtrl && theApp.m_pCtrl->UnHoldSession()) return true;
      if (CClientManager* again = Manager()) again->DeliverSessionStateToWindow(RTCSS_HOLD, current, BStr());
      return true;
    case RTCSS_IDLE:
    case RTCSS_ANSWERING:
    case RTCSS_INPROGRESS:
    case RTCSS_CONNECTED:
    case RTCSS_REFER:
      m->DeliverSessionStateToWindow(state, current, BStr());
      return true;
    default:
      // Disconnected (the line goes away on its own) or a state this control does not know.
      return true;
  }
}
