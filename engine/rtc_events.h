// CRTCEvents: the sink the engine calls for every event. It holds no pointer to
// the manager; it finds it through the module's control.
#pragma once
#include <cstdint>

#include "platform/com.h"
#include "rtc/rtc.h"

class CRTCEvents final : public IRTCEventNotification {
 public:
  CRTCEvents() = default;
  CRTCEvents(const CRTCEvents&) = delete;
  CRTCEvents& operator=(const CRTCEvents&) = delete;

  HRESULT QueryInterface(IID iid, void** ppv) override;
  ULONG AddRef() override;
  // Deletes the sink on the last release.
  ULONG Release() override;
  // Hands the event to the control's manager, if any; always S_OK.
  HRESULT Event(RTC_EVENT type, IUnknown* event) override;

  // Fields, in order.
  DWORD m_dwCookie = 0;
  int32_t m_lRefCount = 0;

 private:
  ~CRTCEvents() override = default;
};

// Connect and disconnect the sink at the client's connection point for
// IRTCEventNotification (reached through IConnectionPointContainer).
HRESULT AdviseEventSink(IRTCClient* client, CRTCEvents* sink);
HRESULT UnadviseEventSink(IRTCClient* client, CRTCEvents* sink);
