/*
 * Creates controls for the host and keeps the module's server-lock count, which CanUnloadModule
 * combines with whether a live control exists. A factory starts with one reference and deletes
 * itself on its last Release. Each CreateInstance builds a control in the environment that the
 * provider returns at that moment.
 */
#include "control/class_factory.h"

#include "control/ctrl.h"
#include "control/module.h"

namespace qen {
namespace {
std::atomic<long> g_locks{0};
}  // namespace

HRESULT ControlClassFactory::QueryInterface(IID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (iid != IID::IUnknown && iid != IID::IClassFactory) return E_NOINTERFACE;
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG ControlClassFactory::AddRef() {
  return ++refs_;
}

ULONG ControlClassFactory::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT ControlClassFactory::CreateInstance(IUnknown* outer, IID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  CQENPhoneOCXCtrl* ctrl = CQENPhoneOCXCtrl::Create(env_(), &hr);
  if (!ctrl) return hr;
  // Any QueryInterface error, E_NOINTERFACE included, goes back to the caller unchanged.
  hr = ctrl->QueryInterface(iid, object);
  ctrl->Release();  // the caller's reference, if any, keeps it alive
  return hr;
}

HRESULT ControlClassFactory::LockServer(bool lock) {
  lock ? ++g_locks : --g_locks;
  return S_OK;
}

// Both conditions must hold: no outstanding LockServer(true) and no live control registered with
// the module.
HRESULT CanUnloadModule() { return g_locks == 0 && theApp.LiveControl() == nullptr ? S_OK : S_FALSE; }

}  // namespace qen
