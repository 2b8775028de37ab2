/*
 * Turns a ProgID or CLSID into a live object. The registry gives the CLSID and then the path of
 * its in-process server. The library is loaded with dlopen, its exported DllGetClassObject yields
 * a class factory, and the factory creates the requested interface. Each failing step returns its
 * own result code, with a readable reason when asked.
 */
#include "platform/com_loader.h"

#include <dlfcn.h>

namespace qen {

HRESULT ClsidFromString(ComponentRegistry& registry, const std::string& name, std::string* clsid) {
  RegistryKey root;
  if (!registry.Read(&root)) return REGDB_E_CLASSNOTREG;
  RegistryTree tree(root);
  // A name that starts with a brace is taken as a CLSID and only checked to exist under CLSID/.
  // Any other name is a ProgID whose CLSID is read from the value at name/CLSID.
  if (!name.empty() && name.front() == '{') {
    if (!tree.KeyExists("CLSID/" + name)) return REGDB_E_CLASSNOTREG;
    *clsid = name;
    return S_OK;
  }
  auto value = tree.GetValue(name + "/CLSID");
  if (!value) return REGDB_E_CLASSNOTREG;
  *clsid = *value;
  return S_OK;
}

HRESULT CreateInstance(ComponentRegistry& registry, const std::string& name, IID iid, void** object,
                       std::string* error) {
  auto fail = [error](HRESULT hr, std::string why) {
    if (error) *error = std::move(why);
    return hr;
  };
  if (!object) return E_POINTER;
  *object = nullptr;
  std::string clsid;
  if (FAILED(ClsidFromString(registry, name, &clsid)))
    return fail(REGDB_E_CLASSNOTREG, "class not registered: " + name);
  RegistryKey root;
  registry.Read(&root);
  auto path = RegistryTree(root).GetValue("CLSID/" + clsid + "/InprocServer32");
  if (!path || path->empty()) return fail(REGDB_E_CLASSNOTREG, "no in-process server for " + clsid);
  // The library handle is kept nowhere and never closed, so the library stays loaded. RTLD_NOW
  // makes unresolved symbols fail here rather than at the first call.
  void* lib = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return fail(CLASS_E_CLASSNOTAVAILABLE, std::string("cannot load ") + *path + ": " + ::dlerror());
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(lib, "DllGetClassObject"));
  if (!getClassObject) return fail(CLASS_E_CLASSNOTAVAILABLE, *path + " has no DllGetClassObject");
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(clsid.c_str(), IID::IClassFactory, reinterpret_cast<void**>(&factory));
  // A success code that comes with no factory is reported as E_FAIL.
  if (FAILED(hr) || !factory) return fail(FAILED(hr) ? hr : E_FAIL, "no class factory for " + clsid);
  hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  if (FAILED(hr)) return fail(hr, "the class factory refused to create " + clsid);
  return S_OK;
}

}  // namespace qen
