// The four exports of the in-process server, and the module's start on load.
#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "control/automation.h"
#include "control/class_factory.h"
#include "control/module.h"
#include "control/registration.h"
#include "platform/registry.h"
#include "control/exports/default_environment.h"

namespace {

// The path of this library itself, for the registry's server entries.
std::string OwnLibraryPath() {
  Dl_info info{};
  // Asking dladdr about this function's own address finds the shared object containing it: this
  // library, not the host program.
  if (::dladdr(reinterpret_cast<void*>(&OwnLibraryPath), &info) && info.dli_fname) {
    char resolved[4096];
    // realpath resolves symlinks and relative parts. If it fails, the path dladdr reported is used
    // as given; if dladdr fails, the result is an empty string.
    if (::realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
  }
  return {};
}

// Runs as the library loads. InitInstance with no argument reads /proc/self/exe, so the module
// directory is the host program's, not this library's.
__attribute__((constructor)) void ModuleStart() { theApp.InitInstance(); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  qen::ComponentRegistry registry;
  qen::Registrar registrar(registry, OwnLibraryPath());
  return registrar.RegisterServer();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  qen::ComponentRegistry registry;
  qen::Registrar registrar(registry, OwnLibraryPath());
  return registrar.UnregisterServer();
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const char* clsid, IID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Only the control's own CLSID is served; anything else, or a null CLSID, gets
  // CLASS_E_CLASSNOTAVAILABLE with *object already null.
  if (!clsid || qen::TypeLibrary().clsid != clsid) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new qen::ControlClassFactory(&qen::DefaultEnvironment);
  HRESULT hr = factory->QueryInterface(iid, object);
  // The caller's reference comes from QueryInterface. The local one is released whether or not
  // that call succeeded.
  factory->Release();
  return hr;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return qen::CanUnloadModule(); }

}  // extern "C"
