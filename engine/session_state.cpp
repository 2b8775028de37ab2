// Session state handling: every engine session through its states, and the
// rings and timers that follow the calls.
#include <algorithm>
#include <cctype>

#include "control/call_timers.h"
#include "control/ctrl.h"
#include "control/log.h"
#include "control/module.h"
#include "control/recording_hooks.h"
#include "engine/call_records.h"
#include "engine/client_manager.h"

namespace {

CQENPhoneOCXCtrl* Ctrl() { return theApp.m_pCtrl; }

// Ring timer period is the control's ring period times factor, or 4 times factor without a
// control; with a period of 4, factor 1000 gives 4000 ms and 2000 gives 8000 ms.
uint32_t RingPeriodMs(int factor) {
  int32_t unit = Ctrl() ? Ctrl()->m_nRingPeriod : 4;
  return static_cast<uint32_t>(unit * factor);
}

void SetTimer(uint32_t id, uint32_t ms) {
  if (Ctrl()) Ctrl()->SetControlTimer(id, ms);
}

void KillTimer(uint32_t id) {
  if (Ctrl()) Ctrl()->KillControlTimer(id);
}

// Ignores case for ASCII only; other code units must match exactly. Example: u"RINGING" equals
// u"ringing".
bool EqualsNoCase(const std::u16string& a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           auto low = [](char16_t c) { return c < 128 ? char16_t(std::tolower(int(c))) : c; };
           return low(x) == low(y);
         });
}

// True when some occupied line other than `index` has a readable session state
// that satisfies pred. Lines whose state cannot be read are skipped (GetState logs).
template <typename Pred>
bool OtherLineInState(int32_t index, Pred pred) {
  bool found = false;
  // Stops testing lines after the first match.
  theApp.ForEachLine([&](int32_t i, CPhoneLine* line) {
    if (found || i == index) return;
    RTC_SESSION_STATE st;
    if (line->GetState(&st) && pred(st, line)) found = true;
  });
  return found;
}

}  // namespace

// Matches by pointer identity and returns the first index visited whose line holds the session, or
// -1 for a null or unknown session.
int32_t CClientManager::FindLineBySession(IRTCSession* session) {
  if (!session) return -1;
  int32_t found = -1;
  theApp.ForEachLine([&](int32_t i, CPhoneLine* line) {
    if (found < 0 && line->m_pSession == session) found = i;
  });
  return found;
}

// Routes a session state change: a session on no line is taken in only when it is incoming, and
// any other state for it is dropped. A known session's state goes to DeliverSessionStateToWindow.
HRESULT CClientManager::HandleSessionStateChangeEvent(IUnknown* event) {
  ComPtr<IRTCSessionStateChangeEvent> ev;
  HRESULT hr = QueryInterfaceAs(event, ev.Put());
  if (FAILED(hr)) {
    WriteLog("IRTCSessionStateChangeEvent, QueryInterface failed %x", hr);
    return hr;
  }
  RTC_SESSION_STATE state;
  hr = ev->get_State(&state);
  if (FAILED(hr)) {
    WriteLog("SessionStateChangeEvent, get_State failed %x", hr);
    return hr;
  }
  ComPtr<IRTCSession> session;
  hr = ev->get_Session(session.Put());
  if (FAILED(hr)) {
    WriteLog("SessionStateChangeEvent, get_Session failed %x", hr);
    return hr;
  }
  int32_t code = 0;
  HRESULT hrCode = ev->get_StatusCode(&code);
  // A missing status code is only logged; nothing below depends on it.
  if (FAILED(hrCode)) WriteLog("SessionStateChangeEvent, get_StatusCode failed %x", hrCode);

  BStr text;
  // Outside the incoming path hr keeps this result, so a failed status-text read becomes the
  // method's return value even though the state was delivered.
  hr = ev->get_StatusText(&text);
  if (FAILED(hr)) {
    text = BStr();
    if (hr != RTC_E_STATUS_INFO_NOT_AVAILABLE) WriteLog("SessionStateChangeEvent, get_StatusText failed %x", hr);
  }

  int32_t index = FindLineBySession(session.Get());
  if (index < 0) {
    if (state == RTCSS_INCOMING) {
      // kept stays false on every path where no line took the session, and the ComPtr then
      // releases it.
      bool kept = false;
      hr = HandleIncomingSession(session.Get(), &kept);
      // The new line owns the reference now.
      if (kept) session.Detach();
    }
  } else {
    DeliverSessionStateToWindow(state, index, text);
  }
  if (hr == S_OK) WriteLog("HandleSessionStateChangeEvent succeeded");
  return hr;
}

// Applies one state change to line index: refreshes participant data, drives rings, timers and
// call records, raises the matching host event, and deletes the line on disconnect. Several steps
// fetch the line again because a host event or hook may have changed the line table in between.
void CClientManager::DeliverSessionStateToWindow(RTC_SESSION_STATE state, int32_t index, const BStr& statusText) {
  if (index < 0) return;
  CQENPhoneOCXCtrl* ctrl = Ctrl();
  BStr text = statusText;
  BStr uri;

  // Participant refresh.
  if (state == RTCSS_INPROGRESS || state == RTCSS_CONNECTED || state == RTCSS_HOLD) {
    if (CPhoneLine* line = theApp.Line(index)) {
      BStr name;
      if (line->HasSession()) GetParticipant(line->m_pSession, &uri, &name);
      if (state == RTCSS_INPROGRESS) {
        // Once the start time has been taken, every later in-progress event counts as ringing,
        // whatever its text.
        if (!line->m_bStartTimePending) text = BStr(u"Ringing");
        // Filled only while empty, which is the case for lines created by a transfer.
        if (line->m_bstrParticipantURI.IsNull()) {
          line->m_bstrParticipantURI = uri;
          line->m_bstrParticipantName = name;
        }
      }
    }
  }
  const std::string uriText = uri.Utf8();

  switch (state) {
    case RTCSS_IDLE:
      if (ctrl) ctrl->FireIdleSession(index);
      break;
    case RTCSS_INCOMING: break;
    case RTCSS_ANSWERING:
      if (ctrl) ctrl->FireSessionAnswering(index);
      break;
    case RTCSS_INPROGRESS: {
      // A null text becomes "Session Progress" and never counts as ringing.
      bool ringing = !text.IsNull() && EqualsNoCase(text.Wide(), u"ringing");
      if (text.IsNull()) {
        text = BStr(u"Session Progress");
      } else if (ringing) {
        CPhoneLine* line = theApp.Line(index);
        if (line && line->m_bStartTimePending) StartCallDuration(index);
      }
      // Ringback is one shared flag, so a second ringing call restarts neither the ring nor its
      // timer.
      if (!m_bRingback && ringing) {
        m_bRingback = 1;
        if (m_pClient) m_pClient->PlayRing(RTCRT_PHONE, VARIANT_TRUE);
        SetTimer(qen::kRingbackTimer, RingPeriodMs(1000));
      }
      if (ctrl) ctrl->FireInProgressSession(index, uriText, text.Utf8());
      break;
    }
    case RTCSS_CONNECTED: {
      CPhoneLine* line = theApp.Line(index);
      // Only the first connected event does this; later ones, such as after a resume from hold,
      // skip ring changes and call records.
      if (line && line->m_bNotYetConnected) {
        if (line->m_bIncoming)
          StopRinging(index);
        else
          StopRingback(index);
        // Other lines may still be ringing; with a call up they switch to the waiting beep.
        SwitchRingToWaitingBeep();
        if (!m_bDurationTimer) StartCallDuration(index);
        // A host handler of the event above may have changed the table.
        line = theApp.Line(index);
        if (line) {
          line->m_bNotYetConnected = 0;
          line->m_dtConnected = qen::ControlNow();
          InsertCDR(this, line, true, BStr(), BStr());
        }
      }
      if (index == m_nCurrentLine) {
        GetMediaSettings(m_pClient);
        int32_t volume = 0;
        // Each connected event on the current line lowers the microphone volume by one, so 50
        // becomes 49.
        if (SUCCEEDED(GetVolume("MIC", &volume))) SetVolume("MIC", volume - 1);
        if (ctrl) ctrl->FireSessionEstablished(index, uriText);
      } else if (CPhoneLine* other = theApp.Line(index)) {
        // Connected on a line that is not current: keep it on hold until the host switches to it.
        other->Hold();
      }
      break;
    }
    case RTCSS_DISCONNECTED: {
      WriteLog("DeliverSessionStateToWindow, RTCSS_DISCONNECTED fired");
      // Runs before the line is deleted because it reads the line's flags.
      ResumeRingAfterDisconnect(index);
      std::string forwarded;
      if (CPhoneLine* line = theApp.Line(index)) {
        // Without a recording hook only the flag is cleared.
        if (line->m_bRecording) {
          if (ctrl && ctrl->Env().recording)
            ctrl->Env().recording->StopRecording(index, false);
          else
            line->m_bRecording = 0;
        }
        if ((line = theApp.Line(index))) {
          // A call that never connected is recorded as not connected; an established one gets its
          // duration set.
          if (line->m_bNotYetConnected)
            InsertCDR(this, line, false, BStr(), BStr());
          else
            SetCDR_Duartion(line);
        }
        if ((line = theApp.Line(index))) {
          // The forwarded URI is copied out before DeleteLine.
          if (!line->m_bstrForwardedURI.IsNull()) forwarded = line->m_bstrForwardedURI.Utf8();
          theApp.DeleteLine(index);
        }
      }
      // Runs after the deletion, so the tick timer stops when this was the last occupied line.
      StopDurationTimerIfIdle();
      // A forwarded call reports the forward instead of a disconnect; the host gets exactly one of
      // the two.
      if (!forwarded.empty()) {
        if (ctrl) ctrl->FireSessionNoAnswerForwardSucceeded(forwarded, index);
      } else if (ctrl) {
        ctrl->FireSessionDisconnected(index, text.Utf8());
      }
      break;
    }
    case RTCSS_HOLD:
      if (index == m_nCurrentLine) GetMediaSettings(m_pClient);
      if (ctrl) ctrl->FireSessionHolded(index, uriText);
      break;
    case RTCSS_REFER:
      if (ctrl) ctrl->FireSessionReferred(index);
      break;
    default: break;
  }
}

// ---- rings and timers ------------------------------------------------------------

void CClientManager::StartRinging(int32_t index) {
  // Already ringing for another line: the current ring mode and timer stay.
  if (m_bRinging) return;
  bool connectedElsewhere = false;
  theApp.ForEachLine([&](int32_t i, CPhoneLine* line) {
    // Any other line that has connected, held or not, selects the waiting beep.
    if (i != index && !line->m_bNotYetConnected) connectedElsewhere = true;
  });
  if (connectedElsewhere) {
    // Another call is established (maybe on hold): the waiting call beeps instead of ringing.
    m_nRingMode = 0;
    qen::PlayWaveFile(Ctrl(), qen::kWaitingRingFile);
    SetTimer(qen::kRingTimer, RingPeriodMs(2000));
  } else {
    m_nRingMode = 1;
    if (m_pClient) m_pClient->PlayRing(RTCRT_PHONE, VARIANT_TRUE);
    SetTimer(qen::kRingTimer, RingPeriodMs(1000));
  }
  m_bRinging = 1;
}

void CClientManager::StopRinging(int32_t index) {
  // Another line still being offered keeps the ring going, and m_bRinging stays set.
  if (OtherLineInState(index, [](RTC_SESSION_STATE st, CPhoneLine*) { return st == RTCSS_INCOMING; })) return;
  m_bRinging = 0;
  // Mode 0 is the wave-file beep and mode 1 the engine's phone ring; each is stopped its own way.
  if (m_nRingMode == 0) {
    CQENPhoneOCXCtrl* ctrl = Ctrl();
    if (ctrl && ctrl->Env().wavePlayer) ctrl->Env().wavePlayer->CloseAll();
  } else if (m_pClient) {
    m_pClient->PlayRing(RTCRT_PHONE, VARIANT_FALSE);
  }
  KillTimer(qen::kRingTimer);
}

void CClientManager::StopRingback(int32_t index) {
  // Same rule for ringback while another line is still in progress.
  if (OtherLineInState(index, [](RTC_SESSION_STATE st, CPhoneLine*) { return st == RTCSS_INPROGRESS; })) return;
  m_bRingback = 0;
  if (m_pClient) m_pClient->PlayRing(RTCRT_PHONE, VARIANT_FALSE);
  KillTimer(qen::kRingbackTimer);
}

void CClientManager::SwitchRingToWaitingBeep() {
  // Only a normal ring switches; just the mode and the ring timer period change here.
  if (!m_bRinging || m_nRingMode != 1) return;
  m_nRingMode = 0;
  SetTimer(qen::kRingTimer, RingPeriodMs(2000));
}

void CClientManager::ResumeRingAfterDisconnect(int32_t index) {
  CPhoneLine* line = theApp.Line(index);
  if (!line) return;
  // A line that never connected drops only its own ring or ringback, which StopRinging or
  // StopRingback keeps when another line still needs it.
  if (line->m_bNotYetConnected) {
    if (line->m_bIncoming) {
      StopRinging(index);
      if (CQENPhoneOCXCtrl* ctrl = Ctrl()) ctrl->FireWaitingSessionParticipantStaticReset(index);
    } else {
      StopRingback(index);
    }
    return;
  }
  // Only a waiting beep can go back to a normal ring.
  if (!m_bRinging || m_nRingMode != 0) return;
  bool otherConnected =
      OtherLineInState(index, [](RTC_SESSION_STATE, CPhoneLine* l) { return !l->m_bNotYetConnected; });
  if (otherConnected) return;
  // The last established call has ended: the waiting call rings normally again.
  m_nRingMode = 1;
  SetTimer(qen::kRingTimer, RingPeriodMs(1000));
}

// Stops the per-second tick only once no line is occupied.
void CClientManager::StopDurationTimerIfIdle() {
  if (theApp.AnyLineOccupied()) return;
  m_bDurationTimer = 0;
  KillTimer(qen::kLineTickTimer);
}

void CClientManager::StartCallDuration(int32_t index) {
  // The host is told first, with empty text.
  if (CQENPhoneOCXCtrl* ctrl = Ctrl()) ctrl->FireCallDurationUpdate("", index);
  CPhoneLine* line = theApp.Line(index);
  // The start time is taken once per line; later calls keep it.
  if (line && line->m_bStartTimePending) {
    line->m_bStartTimePending = 0;
    line->m_dtStart = qen::ControlNow();
  }
  // One tick timer serves all lines and is started only once.
  if (!m_bDurationTimer) {
    SetTimer(qen::kLineTickTimer, 1000);
    m_bDurationTimer = 1;
  }
}
