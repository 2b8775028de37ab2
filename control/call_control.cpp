// Call control: the host's per-call and per-line methods.
#include "control/ctrl.h"
#include "control/log.h"
#include "control/module.h"
#include "engine/client_manager.h"

// Until the engine adapter's operations exist, every method keeps to its
// behaviour at the top and does nothing more.
VARIANT_BOOL CQENPhoneOCXCtrl::MakeCall(const BStr&, const BStr&, const BStr&) { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::LogOff() { return m_pClientManager ? VARIANT_FALSE : VARIANT_TRUE; }
VARIANT_BOOL CQENPhoneOCXCtrl::HoldSession() { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::UnHoldSession() { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::HangupCall() { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::Redial() { return VARIANT_FALSE; }
void CQENPhoneOCXCtrl::SetDNDState(VARIANT_BOOL v) {
  if (m_pClientManager) m_pClientManager->m_bDND = v != 0;
}
void CQENPhoneOCXCtrl::SetAutoAnswerState(VARIANT_BOOL v) {
  if (m_pClientManager) m_pClientManager->m_bAutoAnswer = v != 0;
}
void CQENPhoneOCXCtrl::EnableCallWaiting(VARIANT_BOOL v) {
  if (m_pClientManager) m_pClientManager->m_bCallWaiting = v != 0;
}
VARIANT_BOOL CQENPhoneOCXCtrl::IsThereAnEstablishedSession(int16_t i) {
  return theApp.IsLineOccupied(i) ? VARIANT_TRUE : VARIANT_FALSE;
}
VARIANT_BOOL CQENPhoneOCXCtrl::SendDTMF(const BStr&) { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::ShutDown() { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::SetForwardSettings(VARIANT_BOOL, const BStr&, VARIANT_BOOL, const BStr&, VARIANT_BOOL,
                                                  const BStr&, int16_t) {
  return VARIANT_FALSE;
}
VARIANT_BOOL CQENPhoneOCXCtrl::TransferSession(const BStr&) { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::SetVolume(const BStr&, int32_t) { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::SetMuteState(const BStr&, VARIANT_BOOL) { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::InvokeTuningWizard() { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::SwitchToLine(int16_t) { return VARIANT_FALSE; }
VARIANT_BOOL CQENPhoneOCXCtrl::AcceptCall() { return VARIANT_FALSE; }
