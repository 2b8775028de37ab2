// Reference counting and QueryInterface plumbing for the engine's objects.
#pragma once
#include <atomic>

#include "platform/com.h"

namespace qen::lin {

// Starts at zero: the first ComPtr that takes the object brings it to one.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 protected:
  virtual ~RefCounted() = default;
  ULONG AddRefImpl() { return ++refs_; }
  ULONG ReleaseImpl() {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

// Hands out `self` as interface I.
template <typename I, typename T>
HRESULT HandOut(T* self, void** ppv) {
  I* p = static_cast<I*>(self);
  p->AddRef();
  *ppv = p;
  return S_OK;
}

template <typename T, typename... Args>
ComPtr<T> MakeCom(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// Copies an owned reference out through a COM out-parameter.
template <typename I, typename T>
HRESULT CopyOut(const ComPtr<T>& p, I** out) {
  if (!out) return E_POINTER;
  *out = p.Get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

}  // namespace qen::lin

#define QEN_LIN_REFCOUNT                              \
  ULONG AddRef() override { return AddRefImpl(); }    \
  ULONG Release() override { return ReleaseImpl(); }
