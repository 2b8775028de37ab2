#pragma once
#include "control/environment.h"

namespace qen {
// The real pieces a control uses inside a host program: the epoll loop, the
// system clock, the real engine (when built), its wave player and the ODBC history.
ControlEnvironment DefaultEnvironment();
}  // namespace qen
