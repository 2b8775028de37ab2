// Filling the out-parameters of the fake's getters.
#pragma once
#include <string>

#include "platform/bstr.h"
#include "platform/com.h"

namespace qen::fake {

template <typename T, typename V>
HRESULT Put(T* out, V value) {
  if (!out) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

inline HRESULT PutText(BStr* out, const std::string& text) {
  if (!out) return E_POINTER;
  *out = BStr::FromUtf8(text);
  return S_OK;
}

}  // namespace qen::fake
