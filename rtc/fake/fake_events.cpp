// Event objects: plain property bags behind their event interfaces.
#include "rtc/fake/fake_engine.h"
#include "rtc/fake/out_params.h"
#include "rtc/fake/render.h"

namespace qen::fake {

using render::Args;

namespace {

// An absent text is reported the way the engine does.
HRESULT PutOptionalText(BStr* out, const std::optional<std::string>& text) {
  // An absent optional yields RTC_E_STATUS_INFO_NOT_AVAILABLE and leaves *out untouched. A present
  // text, even an empty one, goes through PutText and succeeds.
  if (!text) return RTC_E_STATUS_INFO_NOT_AVAILABLE;
  return PutText(out, *text);
}

template <typename I, typename Obj>
HRESULT Give(I** out, Obj* obj, HRESULT whenAbsent = E_FAIL) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!obj) return whenAbsent;
  // The reference is added before the pointer is stored, so the returned pointer carries its own
  // count for the caller.
  obj->AddRef();
  *out = obj;
  return S_OK;
}

// Nulls an interface out-parameter before anything can fail, so a caller that ignores the result
// never sees a stale pointer. A null out is left for Give to report.
template <typename I>
void Clear(I** out) {
  if (out) *out = nullptr;
}

// Event objects answer only for their own interface (and IUnknown).
template <typename I, typename Self>
void* CastTo(Self* self, IID iid) {
  if (iid == IID::IUnknown) return static_cast<IUnknown*>(static_cast<I*>(self));
  // InterfaceId<I>::value supplies the IID of I. Every other IID yields null.
  if (iid == InterfaceId<I>::value) return static_cast<I*>(self);
  return nullptr;
}

}  // namespace

// Defines a getter that passes its own name to Enter and returns Enter's result unless it is
// exactly S_OK. Even a success code such as S_FALSE skips the read. Only then does Expr fill out,
// where Put or PutText reports a null out as E_POINTER.
#define QEN_GETTER(Class, Method, Type, Expr)              \
  HRESULT Class::Method(Type* out) {                        \
    if (HRESULT hr = Enter(#Method); hr != S_OK) return hr; \
    return Expr;                                            \
  }

// ---- client event ---------------------------------------------------------------
void* FakeClientEvent::Cast(IID iid) { return CastTo<IRTCClientEvent>(this, iid); }
QEN_GETTER(FakeClientEvent, get_EventType, RTC_CLIENT_EVENT_TYPE, Put(out, eventType))
HRESULT FakeClientEvent::get_Client(IRTCClient** out) {
  // Clear runs before Enter so that a failed Enter still leaves *out null.
  Clear(out);
  if (HRESULT hr = Enter("get_Client"); hr != S_OK) return hr;
  // An event with no client reports E_FAIL, the default of Give.
  return Give<IRTCClient>(out, client);
}

// ---- registration ---------------------------------------------------------------
void* FakeRegistrationEvent::Cast(IID iid) { return CastTo<IRTCRegistrationStateChangeEvent>(this, iid); }
HRESULT FakeRegistrationEvent::get_Profile(IRTCProfile** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Profile"); hr != S_OK) return hr;
  // A missing profile reports RTC_E_NO_PROFILE rather than E_FAIL.
  return Give<IRTCProfile>(out, profile, RTC_E_NO_PROFILE);
}
QEN_GETTER(FakeRegistrationEvent, get_State, RTC_REGISTRATION_STATE, Put(out, state))
QEN_GETTER(FakeRegistrationEvent, get_StatusCode, int32_t, Put(out, statusCode))
QEN_GETTER(FakeRegistrationEvent, get_StatusText, BStr, PutOptionalText(out, statusText))

// ---- session state ----------------------------------------------------------------
void* FakeSessionStateEvent::Cast(IID iid) { return CastTo<IRTCSessionStateChangeEvent>(this, iid); }
// When applyState is set and a session is attached, copies this event's state onto the session, so
// later get_State calls on that session report it. With applyState off, the session keeps its
// state and only the event carries the new value.
void FakeSessionStateEvent::OnDeliver() {
  if (applyState && session) session->state = state;
}
HRESULT FakeSessionStateEvent::get_Session(IRTCSession** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Session"); hr != S_OK) return hr;
  return Give<IRTCSession>(out, session);
}
QEN_GETTER(FakeSessionStateEvent, get_State, RTC_SESSION_STATE, Put(out, state))
QEN_GETTER(FakeSessionStateEvent, get_StatusCode, int32_t, Put(out, statusCode))
QEN_GETTER(FakeSessionStateEvent, get_StatusText, BStr, PutOptionalText(out, statusText))

// ---- participant state --------------------------------------------------------------
void* FakeParticipantStateEvent::Cast(IID iid) { return CastTo<IRTCParticipantStateChangeEvent>(this, iid); }
void FakeParticipantStateEvent::OnDeliver() {
  // Same rule as for sessions: participant->state follows the event only when applyState is set
  // and a participant is attached.
  if (applyState && participant) participant->state = state;
}
HRESULT FakeParticipantStateEvent::get_Participant(IRTCParticipant** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Participant"); hr != S_OK) return hr;
  return Give<IRTCParticipant>(out, participant);
}
QEN_GETTER(FakeParticipantStateEvent, get_State, RTC_PARTICIPANT_STATE, Put(out, state))
QEN_GETTER(FakeParticipantStateEvent, get_StatusCode, int32_t, Put(out, statusCode))

// ---- media ----------------------------------------------------------------------
void* FakeMediaEvent::Cast(IID iid) { return CastTo<IRTCMediaEvent>(this, iid); }
QEN_GETTER(FakeMediaEvent, get_MediaType, int32_t, Put(out, mediaType))
QEN_GETTER(FakeMediaEvent, get_EventType, RTC_MEDIA_EVENT_TYPE, Put(out, eventType))
QEN_GETTER(FakeMediaEvent, get_EventReason, RTC_MEDIA_EVENT_REASON, Put(out, reason))

// ---- intensity --------------------------------------------------------------------
void* FakeIntensityEvent::Cast(IID iid) { return CastTo<IRTCIntensityEvent>(this, iid); }
// level, min and max are reported exactly as stored.
QEN_GETTER(FakeIntensityEvent, get_Level, int32_t, Put(out, level))
QEN_GETTER(FakeIntensityEvent, get_Min, int32_t, Put(out, min))
QEN_GETTER(FakeIntensityEvent, get_Max, int32_t, Put(out, max))
QEN_GETTER(FakeIntensityEvent, get_Direction, RTC_AUDIO_DEVICE, Put(out, direction))

// ---- profile ----------------------------------------------------------------------
void* FakeProfileEvent::Cast(IID iid) {
  // Answers for IRTCProfileEvent as well as IRTCProfileEvent2. IUnknown and IRTCProfileEvent2 come
  // from CastTo, so IUnknown is reached through IRTCProfileEvent2.
  if (iid == IID::IRTCProfileEvent) return static_cast<IRTCProfileEvent*>(this);
  return CastTo<IRTCProfileEvent2>(this, iid);
}
HRESULT FakeProfileEvent::get_Profile(IRTCProfile** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Profile"); hr != S_OK) return hr;
  return Give<IRTCProfile>(out, profile, RTC_E_NO_PROFILE);
}
QEN_GETTER(FakeProfileEvent, get_Cookie, intptr_t, Put(out, cookie))
QEN_GETTER(FakeProfileEvent, get_StatusCode, int32_t, Put(out, statusCode))
QEN_GETTER(FakeProfileEvent, get_EventType, RTC_PROFILE_EVENT_TYPE, Put(out, eventType))

// ---- info -------------------------------------------------------------------------
void* FakeInfoEvent::Cast(IID iid) { return CastTo<IRTCInfoEvent>(this, iid); }
HRESULT FakeInfoEvent::get_Session(IRTCSession** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Session"); hr != S_OK) return hr;
  return Give<IRTCSession>(out, session);
}
HRESULT FakeInfoEvent::get_Participant(IRTCParticipant** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Participant"); hr != S_OK) return hr;
  return Give<IRTCParticipant>(out, participant);
}
// info and header are plain strings, so unlike the status texts they cannot be absent and these
// getters never return RTC_E_STATUS_INFO_NOT_AVAILABLE.
QEN_GETTER(FakeInfoEvent, get_Info, BStr, PutText(out, info))
QEN_GETTER(FakeInfoEvent, get_InfoHeader, BStr, PutText(out, header))

// ---- media request ------------------------------------------------------------------
void* FakeMediaRequestEvent::Cast(IID iid) { return CastTo<IRTCMediaRequestEvent>(this, iid); }
HRESULT FakeMediaRequestEvent::get_Session(IRTCSession** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Session"); hr != S_OK) return hr;
  return Give<IRTCSession>(out, session);
}
QEN_GETTER(FakeMediaRequestEvent, get_ProposedMedia, int32_t, Put(out, proposedMedia))
QEN_GETTER(FakeMediaRequestEvent, get_CurrentMedia, int32_t, Put(out, currentMedia))
HRESULT FakeMediaRequestEvent::Accept(int32_t mediaTypes) {
  // The chosen media types reach Enter through Args.
  if (HRESULT hr = Enter("Accept", Args(mediaTypes)); hr != S_OK) return hr;
  // Stored only after Enter succeeds, so a failed Accept leaves accepted as it was. A second
  // successful Accept overwrites the first value.
  accepted = mediaTypes;
  return S_OK;
}
HRESULT FakeMediaRequestEvent::Reject() {
  if (HRESULT hr = Enter("Reject"); hr != S_OK) return hr;
  // Nothing here clears accepted, so a request can carry both marks if Accept and Reject both
  // succeed.
  rejected = true;
  return S_OK;
}

// ---- refer status -------------------------------------------------------------------
void* FakeReferStatusEvent::Cast(IID iid) { return CastTo<IRTCSessionReferStatusEvent>(this, iid); }
HRESULT FakeReferStatusEvent::get_Session(IRTCSession** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Session"); hr != S_OK) return hr;
  return Give<IRTCSession>(out, session);
}
QEN_GETTER(FakeReferStatusEvent, get_ReferStatus, RTC_SESSION_REFER_STATUS, Put(out, status))
QEN_GETTER(FakeReferStatusEvent, get_StatusCode, int32_t, Put(out, statusCode))
QEN_GETTER(FakeReferStatusEvent, get_StatusText, BStr, PutOptionalText(out, statusText))

// ---- referred -----------------------------------------------------------------------
void* FakeReferredEvent::Cast(IID iid) { return CastTo<IRTCSessionReferredEvent>(this, iid); }
HRESULT FakeReferredEvent::get_Session(IRTCSession** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Session"); hr != S_OK) return hr;
  return Give<IRTCSession>(out, session);
}
QEN_GETTER(FakeReferredEvent, get_ReferredByURI, BStr, PutText(out, referredByURI))
QEN_GETTER(FakeReferredEvent, get_ReferToURI, BStr, PutText(out, referToURI))
QEN_GETTER(FakeReferredEvent, get_ReferCookie, BStr, PutText(out, referCookie))
HRESULT FakeReferredEvent::Accept() {
  // accepted and rejected are independent flags, each set only after its own Enter succeeds.
  if (HRESULT hr = Enter("Accept"); hr != S_OK) return hr;
  accepted = true;
  return S_OK;
}
HRESULT FakeReferredEvent::Reject() {
  if (HRESULT hr = Enter("Reject"); hr != S_OK) return hr;
  rejected = true;
  return S_OK;
}
HRESULT FakeReferredEvent::SetReferredSessionState(RTC_SESSION_STATE state) {
  // The state is only passed to Enter. No session is changed, and Enter's result is returned as
  // is.
  return Enter("SetReferredSessionState", Args(state));
}

}  // namespace qen::fake
