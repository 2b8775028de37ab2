/*
 * Implements the participant and session objects on top of one liblinphone call. A Session holds
 * at most one counted call reference (Bind/Unbind), its participant list, and hold or refer
 * requests left in pending fields; the client's KickPending sends these once no re-INVITE is open.
 * Most methods first require a running client, then act on the call's current library state,
 * either by calling the library at once or by queuing the request. State changes reach the host
 * through the client's EmitSessionState and Emit. For an outgoing call, AddParticipant places the
 * call and then hands the session to the client through Adopt.
 */
#include <vector>

#include "rtc/linphone/client.h"
#include "rtc/linphone/events.h"

namespace qen::lin {
namespace {

// These are the states of an incoming call still awaiting our answer. Answer and Forward require
// one, and Terminate declines the call when in one.
bool IsOffered(LinphoneCallState s) {
  return s == LinphoneCallStateIncomingReceived || s == LinphoneCallStatePushIncomingReceived ||
         s == LinphoneCallStateIncomingEarlyMedia;
}

// In these states Terminate does nothing, since the call is already ending.
bool IsOver(LinphoneCallState s) {
  return s == LinphoneCallStateEnd || s == LinphoneCallStateError || s == LinphoneCallStateReleased;
}

// States in which a re-INVITE of ours or theirs is still open.
bool IsSettling(LinphoneCallState s) {
  switch (s) {
    case LinphoneCallStateConnected:
    case LinphoneCallStateResuming:
    case LinphoneCallStateUpdating:
    case LinphoneCallStateUpdatedByRemote:
    case LinphoneCallStateEarlyUpdating:
    case LinphoneCallStateEarlyUpdatedByRemote:
      return true;
    default:
      return false;
  }
}

// The participant list is copied when the enumerator is created, and pos_ only moves forward.
class EnumParticipants final : public IRTCEnumParticipants, RefCounted {
 public:
  explicit EnumParticipants(std::vector<ComPtr<IRTCParticipant>> items) : items_(std::move(items)) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IRTCEnumParticipants) return HandOut<IRTCEnumParticipants>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT Next(ULONG count, IRTCParticipant** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG n = 0;
    // Worked: with 3 items, Next(2) returns 2 and S_OK; the following Next(2) returns 1 and
    // S_FALSE.
    while (n < count && pos_ < items_.size()) {
      out[n] = items_[pos_++].Get();
      // Each participant handed out gets its own reference, which the caller must release.
      out[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

 private:
  std::vector<ComPtr<IRTCParticipant>> items_;
  size_t pos_ = 0;
};

}  // namespace

// ---- Participant ---------------------------------------------------------------

HRESULT Participant::QueryInterface(IID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID::IUnknown || iid == IID::IRTCParticipant) return HandOut<IRTCParticipant>(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}
HRESULT Participant::get_UserURI(BStr* uri) { return TextOut(uri_, uri); }
HRESULT Participant::get_Name(BStr* name) { return TextOut(name_, name); }
HRESULT Participant::get_State(RTC_PARTICIPANT_STATE* state) { return ValueOut(state_, state); }
HRESULT Participant::get_Session(IRTCSession** session) {
  if (!session) return E_POINTER;
  *session = nullptr;
  // A participant without a session fails with E_UNEXPECTED, and *out is left null.
  if (!session_) return E_UNEXPECTED;
  return CopyOut(ComPtr<IRTCSession>(static_cast<IRTCSession*>(session_)), session);
}

// ---- Session -------------------------------------------------------------------

Session::~Session() {
  // Participants are counted objects that can outlive their session, so each one is detached
  // before the call reference is dropped.
  for (auto& p : participants_) p->Detach();
  Unbind();
}

HRESULT Session::QueryInterface(IID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID::IUnknown || iid == IID::IRTCSession) return HandOut<IRTCSession>(this, ppv);
  if (iid == IID::IRTCSessionCallControl) return HandOut<IRTCSessionCallControl>(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Unbinding first drops the reference to any earlier call before the new one is referenced.
void Session::Bind(LinphoneCall* call) {
  Unbind();
  call_ = linphone_call_ref(call);
}

void Session::Unbind() {
  if (call_) linphone_call_unref(call_);
  call_ = nullptr;
}

// An incoming session starts with the caller as its only participant; the referral details are
// kept for the host's getters.
void Session::SetIncoming(const std::string& uri, const std::string& name, bool referred, const std::string& referredBy) {
  participants_.push_back(MakeCom<Participant>(this, uri, name));
  referred_ = referred;
  referredBy_ = referredBy;
}

HRESULT Session::get_Client(IRTCClient** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Client* c = client();
  if (!c) return E_UNEXPECTED;
  return CopyOut(ComPtr<IRTCClient>(static_cast<IRTCClient2*>(c)), out);
}

// Before anything has been reported, the session reads as IDLE.
HRESULT Session::get_State(RTC_SESSION_STATE* state) { return ValueOut(reported_.value_or(RTCSS_IDLE), state); }
HRESULT Session::get_Type(RTC_SESSION_TYPE* type) { return ValueOut(type_, type); }

HRESULT Session::Answer() {
  Client* c = client();
  if (!c || !c->running()) return E_UNEXPECTED;
  if (!call_ || !IsOffered(linphone_call_get_state(call_))) return RTC_E_INVALID_SESSION_STATE;
  // Emitting may make the host drop its last reference; keep holds the session alive until the
  // method returns.
  ComPtr<Session> keep(this);
  // ANSWERING is reported before the accept. If the accept fails, INCOMING is reported again so
  // the host sees the call still offered.
  c->EmitSessionState(this, SessionStateReport{RTCSS_ANSWERING, 0, std::nullopt});
  LinphoneCallParams* params = c->NewCallParams(call_);
  int rc = linphone_call_accept_with_params(call_, params);
  linphone_call_params_unref(params);
  if (rc != 0) {
    c->EmitSessionState(this, SessionStateReport{RTCSS_INCOMING, 0, std::nullopt});
    return E_FAIL;
  }
  return S_OK;
}

HRESULT Session::Terminate(RTC_TERMINATE_REASON reason) {
  Client* c = client();
  if (!c || !c->running()) return E_UNEXPECTED;
  // The session never got a call, either because AddParticipant was not run or because it failed.
  if (!call_) {
    // Never placed: it simply ends.
    if (!ended_ && reported_ != RTCSS_DISCONNECTED) {
      ended_ = true;
      c->EmitSessionState(this, SessionStateReport{RTCSS_DISCONNECTED, 0, std::nullopt});
    }
    return S_OK;
  }
  LinphoneCallState st = linphone_call_get_state(call_);
  if (IsOver(st)) return S_OK;  // its end is already on the way
  int rc;
  // An offered incoming call gets the final response DeclineFor picks, e.g. RTCTR_BUSY gives 486
  // Busy Here.
  if (IsOffered(st)) {
    DeclineAnswer d = DeclineFor(reason);
    LinphoneErrorInfo* ei = linphone_factory_create_error_info(linphone_factory_get());
    linphone_error_info_set(ei, "SIP", d.reason, d.code, d.phrase, nullptr);
    rc = linphone_call_decline_with_error_info(call_, ei);
    linphone_error_info_unref(ei);
  } else {
    rc = linphone_call_terminate(call_);  // CANCEL before an answer, BYE after
  }
  return rc == 0 ? S_OK : E_FAIL;
}

HRESULT Session::AddParticipant(const BStr& uri, const BStr& name, IRTCParticipant** out) {
  if (out) *out = nullptr;
  Client* c = client();
  if (!c || !c->running()) return E_UNEXPECTED;
  // Only one outgoing call per session: it is refused once a call exists, the session has ended,
  // or a participant is already listed.
  if (call_ || ended_ || !participants_.empty()) return RTC_E_INVALID_SESSION_STATE;
  std::string u = uri.Utf8(), n = name.Utf8();
  if (u.empty()) return RTC_E_INVALID_SIP_URL;
  LinphoneAddress* addr = linphone_core_interpret_url(c->core(), u.c_str());
  if (!addr) return RTC_E_INVALID_SIP_URL;
  if (!n.empty()) linphone_address_set_display_name(addr, n.c_str());
  ComPtr<Session> keep(this);
  LinphoneCallParams* params = c->NewCallParams(nullptr);
  // With a refer cookie, the client is asked to start a referred call. S_FALSE from it, or an
  // empty cookie, falls back to a plain invite.
  HRESULT hr = referCookie_.empty() ? S_FALSE : c->StartReferredCall(this, referCookie_, params);
  if (hr == S_FALSE) {
    if (!referredBy_.empty()) linphone_call_params_add_custom_header(params, "Referred-By", referredBy_.c_str());
    LinphoneCall* call = linphone_core_invite_address_with_params(c->core(), addr, params);
    hr = call ? S_OK : E_FAIL;
    if (call) Bind(call);
  }
  linphone_call_params_unref(params);
  linphone_address_unref(addr);
  // On failure no participant is added and the session is not adopted.
  if (FAILED(hr)) return hr;
  auto p = MakeCom<Participant>(this, u, n);
  p->SetState(RTCPS_PENDING);
  participants_.push_back(p);
  c->Adopt(this);
  if (out) CopyOut(ComPtr<IRTCParticipant>(p.Get()), out);
  return S_OK;
}

HRESULT Session::EnumerateParticipants(IRTCEnumParticipants** out) {
  if (!out) return E_POINTER;
  std::vector<ComPtr<IRTCParticipant>> items;
  // A snapshot, so participants added later do not show up in an enumeration already handed out.
  for (auto& p : participants_) items.emplace_back(p.Get());
  return CopyOut(MakeCom<EnumParticipants>(std::move(items)), out);
}

// Running or remotely held calls are paused at once. Calls already pausing, paused or referred
// succeed as they are. While a re-INVITE is open, the hold is queued as Pending::Hold. Any other
// state is invalid.
HRESULT Session::Hold(intptr_t) {
  Client* c = client();
  if (!c || !c->running()) return E_UNEXPECTED;
  if (!call_) return RTC_E_INVALID_SESSION_STATE;
  LinphoneCallState st = linphone_call_get_state(call_);
  switch (st) {
    case LinphoneCallStateStreamsRunning:
    case LinphoneCallStatePausedByRemote:
      pending = Pending::None;
      return linphone_call_pause(call_) == 0 ? S_OK : E_FAIL;
    case LinphoneCallStatePausing:
    case LinphoneCallStatePaused:
    case LinphoneCallStateReferred:  // the library holds it for the transfer
      pending = Pending::None;
      return S_OK;
    default:
      if (IsSettling(st)) {
        pending = Pending::Hold;  // done as soon as the dialog is free
        return S_OK;
      }
      return RTC_E_INVALID_SESSION_STATE;
  }
}

// A paused call is resumed at once. A call still pausing queues the resume for after the pause. A
// call that is already running just clears any queued request.
HRESULT Session::UnHold(intptr_t) {
  Client* c = client();
  if (!c || !c->running()) return E_UNEXPECTED;
  if (!call_) return RTC_E_INVALID_SESSION_STATE;
  LinphoneCallState st = linphone_call_get_state(call_);
  switch (st) {
    case LinphoneCallStatePaused:
      pending = Pending::None;
      return linphone_call_resume(call_) == 0 ? S_OK : E_FAIL;
    case LinphoneCallStatePausing:
      pending = Pending::UnHold;
      return S_OK;
    case LinphoneCallStateStreamsRunning:
    case LinphoneCallStatePausedByRemote:
      pending = Pending::None;
      return S_OK;
    default:
      if (IsSettling(st)) {
        pending = Pending::None;  // cancels a hold not yet sent
        return S_OK;
      }
      return RTC_E_INVALID_SESSION_STATE;
  }
}

HRESULT Session::Forward(const BStr& uri) {
  Client* c = client();
  if (!c || !c->running()) return E_UNEXPECTED;
  // Only an incoming call still awaiting an answer can be forwarded.
  if (!call_ || !IsOffered(linphone_call_get_state(call_))) return RTC_E_INVALID_SESSION_STATE;
  std::string u = uri.Utf8();
  LinphoneAddress* addr = u.empty() ? nullptr : linphone_core_interpret_url(c->core(), u.c_str());
  if (!addr) return RTC_E_INVALID_SIP_URL;
  int rc = linphone_call_redirect_to(call_, addr);  // 302 Moved Temporarily
  linphone_address_unref(addr);
  return rc == 0 ? S_OK : E_FAIL;
}

HRESULT Session::Refer(const BStr& uri, const BStr&) {
  Client* c = client();
  if (!c || !c->running()) return E_UNEXPECTED;
  if (!call_) return RTC_E_INVALID_SESSION_STATE;
  LinphoneCallState st = linphone_call_get_state(call_);
  // up means an established dialog, whether held, holding or in the middle of a re-INVITE.
  bool up = st == LinphoneCallStateStreamsRunning || st == LinphoneCallStatePaused ||
            st == LinphoneCallStatePausedByRemote || st == LinphoneCallStatePausing || IsSettling(st);
  // Only one transfer at a time: a queued REFER or one already out blocks another.
  if (!up || pendingReferTo || referOut) return RTC_E_INVALID_SESSION_STATE;
  std::string u = uri.Utf8();
  // The URI is parsed only to check it. The string itself is stored, and the client sends it
  // later.
  LinphoneAddress* addr = u.empty() ? nullptr : linphone_core_interpret_url(c->core(), u.c_str());
  if (!addr) return RTC_E_INVALID_SIP_URL;
  linphone_address_unref(addr);
  ComPtr<Session> keep(this);
  pendingReferTo = u;
  referOut = true;
  // The host hears REFERRING before the REFER is actually sent.
  c->Emit(RTCE_SESSION_REFER_STATUS,
          ComPtr<IUnknown>(MakeCom<ReferStatusEvent>(ComPtr<IRTCSession>(static_cast<IRTCSession*>(this)),
                                                     RTCSRS_REFERRING, 0, std::nullopt)
                               .Get()));
  // Sent now if the dialog is free, else as soon as it is (a REFER behind an
  // open transaction would be dropped without a word).
  c->KickPending(this);
  return S_OK;
}

HRESULT Session::get_IsReferred(VARIANT_BOOL* referred) { return ValueOut(referred_ ? VARIANT_TRUE : VARIANT_FALSE, referred); }
HRESULT Session::get_ReferredByURI(BStr* uri) { return TextOut(referredBy_, uri); }
// Only changeable before a call exists, because AddParticipant reads it when placing the call.
HRESULT Session::put_ReferredByURI(const BStr& uri) {
  if (call_) return RTC_E_INVALID_SESSION_STATE;
  referredBy_ = uri.Utf8();
  return S_OK;
}
HRESULT Session::get_ReferCookie(BStr* cookie) { return TextOut(referCookie_, cookie); }
// Like the referred-by URI, the cookie is only read by AddParticipant, so it is fixed once a call
// exists.
HRESULT Session::put_ReferCookie(const BStr& cookie) {
  if (call_) return RTC_E_INVALID_SESSION_STATE;
  referCookie_ = cookie.Utf8();
  return S_OK;
}

}  // namespace qen::lin
