#pragma once
#include "history/call_history.h"

namespace qen {
// Fires the call history's events through the module's control, when there is one.
ICdrEvents& ControlCdrEvents();
}  // namespace qen
