#include "control/ctrl.h"

// Timer ticks arrive with the call timers.
void CQENPhoneOCXCtrl::OnTimer(uint32_t) {}
