// The control's call timers and sounds: ring, ringback, the one-second line
// tick, the re-login tick and the recording watchdog.
#include "control/call_timers.h"
#include "control/ctrl.h"
#include "control/log.h"
#include "control/module.h"
#include "control/phone_line.h"
#include "control/recording_hooks.h"
#include "engine/client_manager.h"

namespace qen {

DateTime ControlNow() {
  CQENPhoneOCXCtrl* ctrl = theApp.m_pCtrl;
  if (!ctrl || !ctrl->Env().clock) return DateTime::Invalid();
  return ctrl->Env().clock->Now();
}

int PlayWaveFile(CQENPhoneOCXCtrl* ctrl, const std::string& fileName) {
  IWavePlayer* player = ctrl ? ctrl->Env().wavePlayer : nullptr;
  if (!player) return kWaveNoPlayer;
  std::string path = theApp.m_szModuleDir + "/Sounds/" + fileName;
  // One control sound at a time: a new one replaces whatever still plays.
  player->CloseAll();
  return player->Play(path) ? 0 : kWavePlayFailed;
}

}  // namespace qen

namespace {

// Whole seconds from `since` to now. Timeouts compare this total with their
// threshold, so thresholds of a minute or more work too.
int64_t ElapsedSeconds(const qen::DateTime& since) {
  qen::DateTime now = qen::ControlNow();
  if (!now.IsValid()) return 0;
  return (now - since).TotalSeconds();
}

}  // namespace

void CQENPhoneOCXCtrl::OnTimer(uint32_t id) {
  CClientManager* manager = m_pClientManager;
  switch (id) {
    case qen::kRecordingWatchdogTimer:
      theApp.ForEachLine([](int32_t, CPhoneLine* line) { line->RecordingWatchdog(); });
      break;
    case qen::kRingTimer:
      if (manager && manager->m_nRingMode == 0)
        qen::PlayWaveFile(this, qen::kWaitingRingFile);
      else if (manager && manager->m_pClient)
        manager->m_pClient->PlayRing(RTCRT_PHONE, VARIANT_TRUE);
      break;
    case qen::kRingbackTimer: {
      RTC_SESSION_STATE state;
      if (GetCurrentLineSessionState(&state) && state == RTCSS_INPROGRESS && manager && !manager->m_bRinging &&
          manager->m_pClient)
        manager->m_pClient->PlayRing(RTCRT_PHONE, VARIANT_TRUE);
      break;
    }
    case qen::kLineTickTimer:
      theApp.ForEachLine([](int32_t, CPhoneLine* line) { line->Tick(); });
      break;
    case qen::kReloginTimer:
      if (m_strLoggedUserURI.empty())
        Login(BStr::FromUtf8(m_strUserName), BStr::FromUtf8(m_strPassword), BStr::FromUtf8(m_strServerAddress),
              BStr::FromUtf8(m_strTransport));
      break;
    default: break;
  }
}

// ---- per-line work ---------------------------------------------------------------

bool CPhoneLine::GetCallDuration(std::string* text) {
  if (m_bNotYetConnected) return false;
  qen::DateTime now = qen::ControlNow();
  if (!now.IsValid()) return false;
  // Long calls keep counting hours past a day ("25:00:00").
  *text = (now - m_dtConnected).FormatTotalHms();
  return true;
}

bool CPhoneLine::ForwardOnNoAnswer(const BStr& target) {
  if (!HasSession()) return false;
  BStr uri, name;
  m_pClientManager->GetParticipant(m_pSession, &uri, &name);
  if (FAILED(m_pClientManager->ForwardSession(m_pSession, target, uri))) return false;
  m_bstrForwardedURI = uri;
  return true;
}

void CPhoneLine::Tick() {
  if (!HasSession()) return;
  RTC_SESSION_STATE state;
  if (!GetState(&state)) return;

  // Both checks measure from the call's start; a call whose start was never
  // taken (it neither rang nor was announced) has nothing to measure from.
  auto noAnswerForwardApplies = [this] {
    CClientManager* m = m_pClientManager;
    if (!m->m_bNoAnswerForward) return false;
    if (m_bStartTimePending) return false;
    if (ElapsedSeconds(m_dtStart) < m->m_nNoAnswerForwardPeriod) return true;
    return ForwardOnNoAnswer(m->m_bstrNoAnswerForwardURI);
  };
  auto unansweredCheck = [this](RTC_SESSION_STATE st) {
    if (m_bStartTimePending) return;
    if (ElapsedSeconds(m_dtStart) < m_pClientManager->m_nUnansweredTimeout) return;
    Terminate(st == RTCSS_INPROGRESS ? RTCTR_NORMAL : RTCTR_TIMEOUT);
  };

  if (state == RTCSS_INPROGRESS) {
    unansweredCheck(state);
  } else if (state == RTCSS_INCOMING) {
    if (!noAnswerForwardApplies()) unansweredCheck(state);
  } else if (m_shLineIndex == m_pClientManager->m_nCurrentLine) {
    std::string text;
    if (GetCallDuration(&text))
      if (CQENPhoneOCXCtrl* ctrl = theApp.m_pCtrl) ctrl->FireCallDurationUpdate(text, m_pClientManager->m_nCurrentLine);
  }
}

void CPhoneLine::RecordingWatchdog() {
  qen::DateTime since;
  if (m_bAwaitingManagerLogin)
    since = m_dtManagerLogin;
  else if (m_bAwaitingLink)
    since = m_dtRecordKeyed;
  else
    return;
  if (ElapsedSeconds(since) < 4) return;

  const int32_t index = m_shLineIndex;
  const bool managerLogin = m_bAwaitingManagerLogin;
  CQENPhoneOCXCtrl* ctrl = theApp.m_pCtrl;
  if (ctrl) {
    if (managerLogin)
      ctrl->FireLoginToEngineEventsViewerTimeout(index);
    else
      ctrl->FireRetrieveParticipantUriTimeout(index);
  }
  // The host's handler may have re-entered the control; work from the table again.
  CPhoneLine* self = theApp.Line(index);
  if (!self) return;
  if (ctrl && ctrl->Env().recording) {
    ctrl->Env().recording->StopRecording(index, true);
  } else {
    // Nothing to stop: drop the wait so the timeout is reported once.
    self->m_bAwaitingManagerLogin = 0;
    self->m_bAwaitingLink = 0;
  }
}
