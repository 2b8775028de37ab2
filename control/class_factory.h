// The control's class factory and the module-wide object and lock counts.
#pragma once
#include <functional>

#include "control/automation.h"
#include "control/environment.h"

namespace qen {

// Makes the environment a new control runs in (the module's real one, or a test's).
using EnvironmentProvider = std::function<ControlEnvironment()>;

class ControlClassFactory final : public IClassFactory {
 public:
  explicit ControlClassFactory(EnvironmentProvider env) : env_(std::move(env)) {}
  HRESULT QueryInterface(IID iid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, IID iid, void** object) override;
  HRESULT LockServer(bool lock) override;

 private:
  std::atomic<ULONG> refs_{1};
  EnvironmentProvider env_;
};

// S_OK when no object the module made is alive and the server is not locked.
HRESULT CanUnloadModule();

}  // namespace qen
