/*
 * Implements the engine's event sink as a reference-counted COM object and connects it to the
 * client's event connection point. AdviseEventSink stores the connection cookie on the sink, and
 * UnadviseEventSink uses that cookie to disconnect. Each event reaches the manager owned by the
 * module's control together with a reference of its own.
 */
#include "engine/rtc_events.h"

#include "control/ctrl.h"
#include "control/module.h"
#include "engine/client_manager.h"

HRESULT CRTCEvents::QueryInterface(IID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only IRTCEventNotification and IUnknown are answered; ppv stays null for any other interface.
  if (iid != IID::IRTCEventNotification && iid != IID::IUnknown) return E_NOINTERFACE;
  *ppv = static_cast<IRTCEventNotification*>(this);
  AddRef();
  return S_OK;
}

ULONG CRTCEvents::AddRef() { return ULONG(++m_lRefCount); }

ULONG CRTCEvents::Release() {
  int32_t n = --m_lRefCount;
  if (n == 0) delete this;
  // The returned count is clamped at zero; the object is deleted only when the count reaches
  // exactly zero.
  return ULONG(n < 0 ? 0 : n);
}

HRESULT CRTCEvents::Event(RTC_EVENT type, IUnknown* event) {
  if (!event) return S_OK;
  // This reference is handed to the dispatch call or dropped just below, so the event is never
  // kept here.
  event->AddRef();
  CQENPhoneOCXCtrl* ctrl = theApp.m_pCtrl;
  if (ctrl && ctrl->m_pClientManager)
    ctrl->m_pClientManager->DispatchRTCEvent(type, event);  // releases the event
  else
    event->Release();  // nobody to hand it to; do not keep it
  return S_OK;
}

namespace {
HRESULT FindEventConnectionPoint(IRTCClient* client, ComPtr<IConnectionPoint>* cp) {
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = QueryInterfaceAs<IConnectionPointContainer>(client, container.Put());
  if (hr != S_OK) return hr;
  return container->FindConnectionPoint(IID::IRTCEventNotification, cp->Put());
}
}  // namespace

HRESULT AdviseEventSink(IRTCClient* client, CRTCEvents* sink) {
  if (!sink) return E_POINTER;
  ComPtr<IConnectionPoint> cp;
  HRESULT hr = FindEventConnectionPoint(client, &cp);
  if (hr != S_OK) return hr;
  DWORD cookie = 0;
  hr = cp->Advise(sink, &cookie);
  if (hr == S_OK) sink->m_dwCookie = cookie;
  return hr;
}

HRESULT UnadviseEventSink(IRTCClient* client, CRTCEvents* sink) {
  // A zero cookie means the sink was never advised successfully, so there is nothing to disconnect
  // and no client call is made.
  if (!sink || sink->m_dwCookie == 0) return S_OK;
  ComPtr<IConnectionPoint> cp;
  HRESULT hr = FindEventConnectionPoint(client, &cp);
  if (hr != S_OK) return hr;
  DWORD cookie = sink->m_dwCookie;
  hr = cp->Unadvise(cookie);  // may delete the sink: do not touch it after success
  return hr;
}
