// Creating a registered component: registry → shared library → class factory.
#pragma once
#include <string>

#include "platform/com.h"
#include "platform/registry.h"

namespace qen {

// Resolves a ProgID ("QENSIPOCX.QENSIPOCXCtrl.1") or a CLSID ("{...}") to its CLSID.
HRESULT ClsidFromString(ComponentRegistry& registry, const std::string& progIdOrClsid, std::string* clsid);

// Loads the class's in-process server and asks its factory for the interface.
// The library stays loaded for the life of the process. *error gets a readable reason.
HRESULT CreateInstance(ComponentRegistry& registry, const std::string& progIdOrClsid, IID iid, void** object,
                       std::string* error = nullptr);

// The exports every in-process server offers (C linkage).
using DllGetClassObjectFn = HRESULT (*)(const char* clsid, IID iid, void** object);
using DllSimpleFn = HRESULT (*)();

}  // namespace qen
