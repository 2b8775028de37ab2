// The event objects the engine hands to its sinks: plain property bags.
#pragma once
#include <optional>
#include <string>

#include "rtc/linphone/com_object.h"
#include "rtc/rtc.h"

namespace qen::lin {

// Converts optional text to a BStr. Absent text yields an empty BStr and
// RTC_E_STATUS_INFO_NOT_AVAILABLE, so a caller can tell "no text" from an empty one.
inline HRESULT TextOut(const std::optional<std::string>& text, BStr* out) {
  if (!out) return E_POINTER;
  // A null out pointer is refused before anything is written.
  if (!text) {
    *out = BStr();
    return RTC_E_STATUS_INFO_NOT_AVAILABLE;
  }
  *out = BStr::FromUtf8(*text);
  return S_OK;
}

// Used both for stored fields and for fixed constants (the intensity bounds, the profile event
// type); a null out gives E_POINTER and writes nothing.
template <typename T>
HRESULT ValueOut(const T& v, T* out) {
  if (!out) return E_POINTER;
  *out = v;
  return S_OK;
}

// Carries a client event type and the client it concerns; QueryInterface answers only IUnknown and
// IRTCClientEvent.
class ClientEvent final : public IRTCClientEvent, RefCounted {
 public:
  ClientEvent(RTC_CLIENT_EVENT_TYPE type, ComPtr<IRTCClient> client) : type_(type), client_(std::move(client)) {}
  // The same pattern recurs in each event: a null ppv gives E_POINTER, and an unknown interface
  // clears *ppv before returning E_NOINTERFACE.
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCClientEvent) return HandOut<IRTCClientEvent>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT get_EventType(RTC_CLIENT_EVENT_TYPE* t) override { return ValueOut(type_, t); }
  HRESULT get_Client(IRTCClient** c) override { return CopyOut(client_, c); }

 private:
  RTC_CLIENT_EVENT_TYPE type_;
  ComPtr<IRTCClient> client_;
};

// Holds a registration change: the profile, the new state, a SIP status code and optional reason
// text; absent text makes get_StatusText return the not-available status.
class RegistrationEvent final : public IRTCRegistrationStateChangeEvent, RefCounted {
 public:
  RegistrationEvent(ComPtr<IRTCProfile> profile, RTC_REGISTRATION_STATE state, int32_t code,
                    std::optional<std::string> text)
      : profile_(std::move(profile)), state_(state), code_(code), text_(std::move(text)) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCRegistrationStateChangeEvent)
      return HandOut<IRTCRegistrationStateChangeEvent>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT get_Profile(IRTCProfile** p) override { return CopyOut(profile_, p); }
  HRESULT get_State(RTC_REGISTRATION_STATE* s) override { return ValueOut(state_, s); }
  HRESULT get_StatusCode(int32_t* c) override { return ValueOut(code_, c); }
  HRESULT get_StatusText(BStr* t) override { return TextOut(text_, t); }

 private:
  ComPtr<IRTCProfile> profile_;
  RTC_REGISTRATION_STATE state_;
  int32_t code_;
  std::optional<std::string> text_;
};

// Fields mirror a session state report (state, code, optional text) plus the session it belongs
// to.
class SessionStateEvent final : public IRTCSessionStateChangeEvent, RefCounted {
 public:
  SessionStateEvent(ComPtr<IRTCSession> session, RTC_SESSION_STATE state, int32_t code,
                    std::optional<std::string> text)
      : session_(std::move(session)), state_(state), code_(code), text_(std::move(text)) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCSessionStateChangeEvent)
      return HandOut<IRTCSessionStateChangeEvent>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT get_Session(IRTCSession** s) override { return CopyOut(session_, s); }
  HRESULT get_State(RTC_SESSION_STATE* s) override { return ValueOut(state_, s); }
  HRESULT get_StatusCode(int32_t* c) override { return ValueOut(code_, c); }
  HRESULT get_StatusText(BStr* t) override { return TextOut(text_, t); }

 private:
  ComPtr<IRTCSession> session_;
  RTC_SESSION_STATE state_;
  int32_t code_;
  std::optional<std::string> text_;
};

// Carries no status text, so unlike the session and registration events it has no get_StatusText.
class ParticipantStateEvent final : public IRTCParticipantStateChangeEvent, RefCounted {
 public:
  ParticipantStateEvent(ComPtr<IRTCParticipant> p, RTC_PARTICIPANT_STATE state, int32_t code)
      : participant_(std::move(p)), state_(state), code_(code) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCParticipantStateChangeEvent)
      return HandOut<IRTCParticipantStateChangeEvent>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT get_Participant(IRTCParticipant** p) override { return CopyOut(participant_, p); }
  HRESULT get_State(RTC_PARTICIPANT_STATE* s) override { return ValueOut(state_, s); }
  HRESULT get_StatusCode(int32_t* c) override { return ValueOut(code_, c); }

 private:
  ComPtr<IRTCParticipant> participant_;
  RTC_PARTICIPANT_STATE state_;
  int32_t code_;
};

// The media type is kept as a raw int32_t; the event type and reason are stored as given.
class MediaEvent final : public IRTCMediaEvent, RefCounted {
 public:
  MediaEvent(int32_t mediaType, RTC_MEDIA_EVENT_TYPE type, RTC_MEDIA_EVENT_REASON reason)
      : mediaType_(mediaType), type_(type), reason_(reason) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCMediaEvent) return HandOut<IRTCMediaEvent>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT get_MediaType(int32_t* t) override { return ValueOut(mediaType_, t); }
  HRESULT get_EventType(RTC_MEDIA_EVENT_TYPE* t) override { return ValueOut(type_, t); }
  HRESULT get_EventReason(RTC_MEDIA_EVENT_REASON* r) override { return ValueOut(reason_, r); }

 private:
  int32_t mediaType_;
  RTC_MEDIA_EVENT_TYPE type_;
  RTC_MEDIA_EVENT_REASON reason_;
};

// Reports a level together with the audio direction it was measured on.
class IntensityEvent final : public IRTCIntensityEvent, RefCounted {
 public:
  IntensityEvent(int32_t level, RTC_AUDIO_DEVICE direction) : level_(level), direction_(direction) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCIntensityEvent) return HandOut<IRTCIntensityEvent>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT get_Level(int32_t* l) override { return ValueOut(level_, l); }
  // The bounds are fixed at 0 and 100 whatever the level; this matches the range LevelFromDb
  // produces.
  HRESULT get_Min(int32_t* m) override { return ValueOut(int32_t{0}, m); }
  HRESULT get_Max(int32_t* m) override { return ValueOut(int32_t{100}, m); }
  HRESULT get_Direction(RTC_AUDIO_DEVICE* d) override { return ValueOut(direction_, d); }

 private:
  int32_t level_;
  RTC_AUDIO_DEVICE direction_;
};

// QueryInterface hands out the same IRTCProfileEvent2 pointer for both the IRTCProfileEvent and
// IRTCProfileEvent2 IDs.
class ProfileEvent final : public IRTCProfileEvent2, RefCounted {
 public:
  ProfileEvent(ComPtr<IRTCProfile> profile, intptr_t cookie, int32_t code)
      : profile_(std::move(profile)), cookie_(cookie), code_(code) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCProfileEvent || iid == IID::IRTCProfileEvent2)
      return HandOut<IRTCProfileEvent2>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT get_Profile(IRTCProfile** p) override { return CopyOut(profile_, p); }
  HRESULT get_Cookie(intptr_t* c) override { return ValueOut(cookie_, c); }
  HRESULT get_StatusCode(int32_t* c) override { return ValueOut(code_, c); }
  // The type is not stored; every instance reports RTCPFET_PROFILE_GET.
  HRESULT get_EventType(RTC_PROFILE_EVENT_TYPE* t) override { return ValueOut(RTCPFET_PROFILE_GET, t); }

 private:
  ComPtr<IRTCProfile> profile_;
  intptr_t cookie_;
  int32_t code_;
};

// Info and header are plain strings, so TextOut always receives present text: an empty INFO body
// returns S_OK with an empty BStr, never the not-available status.
class InfoEvent final : public IRTCInfoEvent, RefCounted {
 public:
  InfoEvent(ComPtr<IRTCSession> s, ComPtr<IRTCParticipant> p, std::string info, std::string header)
      : session_(std::move(s)), participant_(std::move(p)), info_(std::move(info)), header_(std::move(header)) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCInfoEvent) return HandOut<IRTCInfoEvent>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT get_Session(IRTCSession** s) override { return CopyOut(session_, s); }
  HRESULT get_Participant(IRTCParticipant** p) override { return CopyOut(participant_, p); }
  HRESULT get_Info(BStr* i) override { return TextOut(info_, i); }
  HRESULT get_InfoHeader(BStr* h) override { return TextOut(header_, h); }

 private:
  ComPtr<IRTCSession> session_;
  ComPtr<IRTCParticipant> participant_;
  std::string info_, header_;
};

// Session::Refer creates this event with RTCSRS_REFERRING, code 0 and no text before anything is
// sent.
class ReferStatusEvent final : public IRTCSessionReferStatusEvent, RefCounted {
 public:
  ReferStatusEvent(ComPtr<IRTCSession> s, RTC_SESSION_REFER_STATUS status, int32_t code,
                   std::optional<std::string> text)
      : session_(std::move(s)), status_(status), code_(code), text_(std::move(text)) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCSessionReferStatusEvent)
      return HandOut<IRTCSessionReferStatusEvent>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT get_Session(IRTCSession** s) override { return CopyOut(session_, s); }
  HRESULT get_ReferStatus(RTC_SESSION_REFER_STATUS* s) override { return ValueOut(status_, s); }
  HRESULT get_StatusCode(int32_t* c) override { return ValueOut(code_, c); }
  HRESULT get_StatusText(BStr* t) override { return TextOut(text_, t); }

 private:
  ComPtr<IRTCSession> session_;
  RTC_SESSION_REFER_STATUS status_;
  int32_t code_;
  std::optional<std::string> text_;
};

}  // namespace qen::lin
