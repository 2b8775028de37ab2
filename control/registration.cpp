/*
 * Writes and removes the registry entries that let hosts find the control: type library, dispatch
 * and event interfaces, class, ProgID, property page and safety categories. Each step is a
 * separate registry_.Update with a lambda over the tree. RegisterServer and UnregisterServer run
 * the steps in a fixed order and stop at the first failure. Type-library and class failures map to
 * SELFREG_E_TYPELIB and SELFREG_E_CLASS, and category failures pass their own HRESULT through.
 */
#include "control/registration.h"

#include "control/automation.h"

namespace qen {
namespace {
std::string Clsid() { return std::string(TypeLibrary().clsid); }
std::string PropPageClsid() { return std::string(TypeLibrary().propPageClsid); }
std::string LibId() { return std::string(TypeLibrary().libid); }
// Example: major 1 and minor 0 give "1.0", which is used both in key paths and as the Version
// values.
std::string Version() {
  return std::to_string(TypeLibrary().versionMajor) + "." + std::to_string(TypeLibrary().versionMinor);
}
}  // namespace

HRESULT Registrar::RegisterServer() {
  // Steps already written stay in place when a later step fails.
  if (FAILED(RegisterTypeLib())) return SELFREG_E_TYPELIB;
  if (FAILED(RegisterClassFactories())) return SELFREG_E_CLASS;
  // Each category is created before the class is marked as implementing it, for initializing
  // first, then scripting.
  HRESULT hr = CreateCategory(kCatidSafeForInitializing, kCatSafeForInitializingText);
  if (FAILED(hr)) return hr;
  hr = RegisterClassImplCategory(Clsid(), kCatidSafeForInitializing);
  if (FAILED(hr)) return hr;
  hr = CreateCategory(kCatidSafeForScripting, kCatSafeForScriptingText);
  if (FAILED(hr)) return hr;
  hr = RegisterClassImplCategory(Clsid(), kCatidSafeForScripting);
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT Registrar::UnregisterServer() {
  if (FAILED(UnregisterTypeLib())) return SELFREG_E_TYPELIB;
  if (FAILED(UnregisterClassFactories())) return SELFREG_E_CLASS;
  // Only the class's implemented-category entries are removed; the category descriptions
  // CreateCategory wrote under "Component Categories" stay.
  HRESULT hr = UnregisterClassImplCategory(Clsid(), kCatidSafeForInitializing);
  if (FAILED(hr)) return hr;
  hr = UnregisterClassImplCategory(Clsid(), kCatidSafeForScripting);
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT Registrar::RegisterTypeLib() {
  const TypeLibraryInfo& tl = TypeLibrary();
  return registry_.Update([&](RegistryTree& t) {
    std::string key = "TypeLib/" + LibId() + "/" + Version();
    t.SetValue(key, "", std::string(tl.helpString));
    t.SetValue(key + "/" + std::to_string(tl.lcid) + "/linux", "", modulePath_);
    t.SetValue(key + "/FLAGS", "", "0");
    // Both the dispatch and the events interface get a name plus a TypeLib subkey pointing back to
    // the library id and version.
    for (auto [iid, name] : {std::pair{tl.dispatchIid, tl.dispatchName}, std::pair{tl.eventsIid, tl.eventsName}}) {
      std::string ik = "Interface/" + std::string(iid);
      t.SetValue(ik, "", std::string(name));
      t.SetValue(ik + "/TypeLib", "", LibId());
      t.SetValue(ik + "/TypeLib", "Version", Version());
    }
    return S_OK;
  });
}

HRESULT Registrar::UnregisterTypeLib() {
  const TypeLibraryInfo& tl = TypeLibrary();
  return registry_.Update([&](RegistryTree& t) {
    t.DeleteKey("TypeLib/" + LibId() + "/" + Version());
    // The library's parent key goes only when no other version remains under it.
    if (t.SubKeys("TypeLib/" + LibId()).empty()) t.DeleteKey("TypeLib/" + LibId());
    t.DeleteKey("Interface/" + std::string(tl.dispatchIid));
    t.DeleteKey("Interface/" + std::string(tl.eventsIid));
    return S_OK;
  });
}

HRESULT Registrar::RegisterClassFactories() {
  return registry_.Update([&](RegistryTree& t) {
    std::string c = "CLSID/" + Clsid();
    t.SetValue(c, "", kControlName);
    t.SetValue(c + "/InprocServer32", "", modulePath_);
    // The ProgID is linked both ways: from the class key to the ProgID, and from the top-level
    // ProgID key back to the CLSID.
    t.SetValue(c + "/InprocServer32", "ThreadingModel", "Apartment");
    t.SetValue(c + "/ProgID", "", kControlProgId);
    // The value is the module path, a comma and space, then the bitmap resource number.
    t.SetValue(c + "/ToolboxBitmap32", "", modulePath_ + ", " + std::to_string(kToolboxBitmapId));
    t.SetValue(c + "/Insertable", "", "");
    t.SetValue(c + "/Control", "", "");
    t.SetValue(c + "/MiscStatus", "", "0");
    t.SetValue(c + "/MiscStatus/1", "", std::to_string(kMiscStatus));
    t.SetValue(c + "/TypeLib", "", LibId());
    t.SetValue(c + "/Version", "", Version());
    t.SetValue(kControlProgId, "", kControlName);
    t.SetValue(std::string(kControlProgId) + "/CLSID", "", Clsid());
    // The property page: name and server only; no threading model, no ProgID key.
    std::string p = "CLSID/" + PropPageClsid();
    t.SetValue(p, "", kPropPageName);
    t.SetValue(p + "/InprocServer32", "", modulePath_);
    return S_OK;
  });
}

HRESULT Registrar::UnregisterClassFactories() {
  return registry_.Update([&](RegistryTree& t) {
    t.DeleteKey("CLSID/" + Clsid());
    t.DeleteKey(kControlProgId);
    t.DeleteKey("CLSID/" + PropPageClsid());
    return S_OK;
  });
}

HRESULT Registrar::CreateCategory(const std::string& catid, const std::string& description) {
  // Category descriptions hold at most 127 characters.
  std::string text = description.substr(0, 127);
  return registry_.Update([&](RegistryTree& t) {
    t.SetValue("Component Categories/" + catid, "409", text);
    return S_OK;
  });
}

HRESULT Registrar::RegisterClassImplCategory(const std::string& clsid, const std::string& catid) {
  return registry_.Update([&](RegistryTree& t) {
    t.SetValue("CLSID/" + clsid + "/Implemented Categories/" + catid, "", "");
    return S_OK;
  });
}

HRESULT Registrar::UnregisterClassImplCategory(const std::string& clsid, const std::string& catid) {
  return registry_.Update([&](RegistryTree& t) {
    std::string key = "CLSID/" + clsid + "/Implemented Categories";
    t.DeleteKey(key + "/" + catid);
    // The tidy-up climbs outward. It removes the category key, then "Implemented Categories" once
    // empty, then the class key itself only if it has no subkeys and no default value. In
    // UnregisterServer, UnregisterClassFactories has already deleted the class key, and the
    // KeyExists checks then skip both tidy-ups.
    if (t.KeyExists(key) && t.SubKeys(key).empty()) t.DeleteKey(key);
    if (t.KeyExists("CLSID/" + clsid) && t.SubKeys("CLSID/" + clsid).empty() &&
        !t.GetValue("CLSID/" + clsid))
      t.DeleteKey("CLSID/" + clsid);
    return S_OK;
  });
}

}  // namespace qen
