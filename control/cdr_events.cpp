/*
 * Bridges the call history's event interface to the control. One static adapter forwards each
 * history event to the module's current control, and drops the event when there is none.
 * ControlCdrEvents hands out that adapter, which is built on first use and shared by every caller.
 */
#include "control/cdr_events.h"

#include "control/ctrl.h"
#include "control/module.h"

namespace qen {
namespace {
class ModuleCdrEvents final : public ICdrEvents {
 public:
  void FireNewCDR(int32_t id, const std::string& name, const std::string& uri, const std::string& type,
                  bool answered, const std::string& date, const std::string& time,
                  const std::string& duration) override {
    if (theApp.m_pCtrl) theApp.m_pCtrl->FireNewCDR(id, name, uri, type, answered, date, time, duration);
  }
  void FireSaveCdrFailed(const std::string& error) override {
    if (theApp.m_pCtrl) theApp.m_pCtrl->FireSaveCdrFailed(error);
  }
  void FireLoadHistoryError(const std::string& error) override {
    if (theApp.m_pCtrl) theApp.m_pCtrl->FireLoadHistoryError(error);
  }
};
}  // namespace

ICdrEvents& ControlCdrEvents() {
  static ModuleCdrEvents events;
  return events;
}
}  // namespace qen
