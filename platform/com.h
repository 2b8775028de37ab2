// COM-style result codes, interface identities and intrusive reference counting.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

using HRESULT = int32_t;
using ULONG = unsigned long;  // as the ODBC headers have it
using DWORD = unsigned int;
using VARIANT_BOOL = int16_t;
using OAHWND = intptr_t;

// Automation truth is all bits set, so true is -1 rather than 1.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Turns the usual unsigned hex spelling into the signed code, so every value with the high bit set
// is negative and counts as a failure below.
constexpr HRESULT MakeHr(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
constexpr HRESULT E_POINTER = MakeHr(0x80004003);
constexpr HRESULT E_FAIL = MakeHr(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
constexpr HRESULT SELFREG_E_TYPELIB = MakeHr(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = MakeHr(0x80040201);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHr(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHr(0x80040201);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHr(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005);
constexpr HRESULT DISP_E_EXCEPTION = MakeHr(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHr(0x8002000E);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHr(0x80030005);

// Success is any non-negative code, so S_FALSE also passes SUCCEEDED.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Interface identities. Plain numbers are enough inside one process.
enum class IID : uint32_t {
  // Identities are numbered from 1 upward in declaration order. Inserting an entry renumbers every
  // one after it, so all modules that exchange identities must be built from the same list.
  IUnknown = 1,
  IConnectionPointContainer,
  IConnectionPoint,
  IRTCClient,
  IRTCClient2,
  IRTCClientProvisioning,
  IRTCClientProvisioning2,
  IRTCClientPresence,
  IRTCClientPresence2,
  IRTCProfile,
  IRTCProfile2,
  IRTCSession,
  IRTCSessionCallControl,
  IRTCParticipant,
  IRTCEnumParticipants,
  IVideoWindow,
  IRTCEventNotification,
  IRTCClientEvent,
  IRTCRegistrationStateChangeEvent,
  IRTCSessionStateChangeEvent,
  IRTCParticipantStateChangeEvent,
  IRTCMediaEvent,
  IRTCIntensityEvent,
  IRTCProfileEvent,
  IRTCProfileEvent2,
  IRTCInfoEvent,
  IRTCMediaRequestEvent,
  IRTCSessionReferStatusEvent,
  IRTCSessionReferredEvent,
  IClassFactory,
  IQenDispatch,
  IQenEventSink,
  IQenControl,
  IQENSIPOCX,
};

struct IUnknown {
  virtual HRESULT QueryInterface(IID iid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // The protected destructor stops callers from deleting an object through an interface pointer;
  // an object's life ends through Release.
  virtual ~IUnknown() = default;
};

// Each interface names its identity so QueryInterface can be typed.
template <typename T>
struct InterfaceId;
// Each use specializes InterfaceId with the IID enumerator of the same name, so every interface
// type needs an enumerator spelled exactly like it.
#define QEN_DECLARE_IID(T) \
  template <>              \
  struct InterfaceId<T> {  \
    static constexpr IID value = IID::T; \
  }
QEN_DECLARE_IID(IUnknown);

// Makes the objects of one class; what an in-process server hands out first.
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, IID iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};
QEN_DECLARE_IID(IClassFactory);

template <typename T>
HRESULT QueryInterfaceAs(IUnknown* obj, T** out) {
  // The out pointer is cleared before the object is checked, so a null object still leaves *out
  // null.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!obj) return E_POINTER;
  return obj->QueryInterface(InterfaceId<T>::value, reinterpret_cast<void**>(out));
}

// Owning pointer to a reference-counted object: releases once when it lets go.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  // Takes its argument by value, so one operator serves both copy and move. After the swap, the
  // old pointer is released when o is destroyed, which also makes self-assignment harmless.
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  // Adopts a reference already counted for us.
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Hands the reference to the caller without releasing it; the caller then owns that count.
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Releases the current object first, so the address can go to a function that writes a fresh,
  // already counted pointer.
  T** Put() {
    Reset();
    return &p_;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  template <typename U>
  HRESULT As(ComPtr<U>* out) const {
    // out->Put() drops whatever out held before the query.
    return QueryInterfaceAs<U>(p_, out->Put());
  }

 private:
  T* p_ = nullptr;
};
