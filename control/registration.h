// Self-registration of the control in the component registry.
#pragma once
#include <string>

#include "platform/com.h"
#include "platform/registry.h"

namespace qen {

inline constexpr const char* kControlProgId = "QENSIPOCX.QENSIPOCXCtrl.1";
inline constexpr const char* kPropPageProgId = "QENSIPOCX.QENSIPOCXPropPage.1";
inline constexpr const char* kControlName = "QENSIPOCX Control";        // string 1
inline constexpr const char* kPropPageName = "QENSIPOCX Property Page";  // string 2
inline constexpr const char* kCatidSafeForInitializing = "{7DD95802-9882-11CF-9FA9-00AA006C42C4}";
inline constexpr const char* kCatidSafeForScripting = "{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
inline constexpr const char* kCatSafeForInitializingText = "Controls safely initializable from persistent data!";
inline constexpr const char* kCatSafeForScriptingText = "Controls safely  scriptable!";
inline constexpr int kMiscStatus = 0x20191;
inline constexpr int kToolboxBitmapId = 204;

// The registration steps, each a separate call so a failure stops the sequence
// where it happened. The default writes the component registry.
class Registrar {
 public:
  Registrar(ComponentRegistry& registry, std::string modulePath)
      : registry_(registry), modulePath_(std::move(modulePath)) {}
  virtual ~Registrar() = default;

  HRESULT RegisterServer();    // DllRegisterServer
  HRESULT UnregisterServer();  // DllUnregisterServer

  virtual HRESULT RegisterTypeLib();
  virtual HRESULT UnregisterTypeLib();
  virtual HRESULT RegisterClassFactories();
  virtual HRESULT UnregisterClassFactories();
  virtual HRESULT CreateCategory(const std::string& catid, const std::string& description);
  virtual HRESULT RegisterClassImplCategory(const std::string& clsid, const std::string& catid);
  virtual HRESULT UnregisterClassImplCategory(const std::string& clsid, const std::string& catid);

 protected:
  ComponentRegistry& registry_;
  std::string modulePath_;
};

}  // namespace qen
