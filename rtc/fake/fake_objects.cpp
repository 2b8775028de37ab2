// The engine's objects: client, connection point, sessions, participants,
// their enumerator, profiles and video windows.
#include "rtc/fake/fake_engine.h"
#include "rtc/fake/out_params.h"
#include "rtc/fake/render.h"

namespace qen::fake {

using render::Args;

// The HRESULT that Advise returns when a sink does not answer for IRTCEventNotification.
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHr(0x80040202);

namespace {

// Hands out obj as interface I with a reference for the caller.
template <typename I, typename Obj>
HRESULT Give(I** out, Obj* obj, HRESULT whenAbsent = E_FAIL) {
  // A null out is rejected first. Otherwise *out is nulled, so a null obj reports whenAbsent
  // without leaving a stale pointer.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!obj) return whenAbsent;
  // The caller receives its own reference and must release it.
  obj->AddRef();
  *out = obj;
  return S_OK;
}

// Clears an out-parameter up front, before Enter can fail.
template <typename I>
void Clear(I** out) {
  if (out) *out = nullptr;
}

// Only 0 and 1 pass. These are the only indices used into volume, muted and VideoWindow, and every
// device lookup below checks this first.
bool ValidDevice(int32_t device) { return device == 0 || device == 1; }

}  // namespace

// ---- participant ----------------------------------------------------------------

void* FakeParticipant::Cast(IID iid) {
  // Answers only IUnknown and IRTCParticipant; any other IID yields null.
  switch (iid) {
    case IID::IUnknown: return static_cast<IUnknown*>(this);
    case IID::IRTCParticipant: return static_cast<IRTCParticipant*>(this);
    default: return nullptr;
  }
}

// Enter runs first, and any result other than S_OK, including S_FALSE, is returned before the
// field is read. PutText then reports a null out as E_POINTER.
HRESULT FakeParticipant::get_UserURI(BStr* out) {
  if (HRESULT hr = Enter("get_UserURI"); hr != S_OK) return hr;
  return PutText(out, uri);
}

HRESULT FakeParticipant::get_Name(BStr* out) {
  if (HRESULT hr = Enter("get_Name"); hr != S_OK) return hr;
  return PutText(out, name);
}

HRESULT FakeParticipant::get_State(RTC_PARTICIPANT_STATE* out) {
  if (HRESULT hr = Enter("get_State"); hr != S_OK) return hr;
  return Put(out, state);
}

// A participant with no session gives E_FAIL with *out null.
HRESULT FakeParticipant::get_Session(IRTCSession** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Session"); hr != S_OK) return hr;
  return Give<IRTCSession>(out, session);
}

// ---- participant enumerator -------------------------------------------------------

void* FakeEnumParticipants::Cast(IID iid) {
  switch (iid) {
    case IID::IUnknown: return static_cast<IUnknown*>(this);
    case IID::IRTCEnumParticipants: return static_cast<IRTCEnumParticipants*>(this);
    default: return nullptr;
  }
}

HRESULT FakeEnumParticipants::Next(ULONG count, IRTCParticipant** out, ULONG* fetched) {
  // Both outputs are reset before Enter, so a failing call leaves no stale count or pointers.
  if (fetched) *fetched = 0;
  if (out)
    for (ULONG i = 0; i < count; ++i) out[i] = nullptr;
  if (HRESULT hr = Enter("Next", Args(count)); hr != S_OK) return hr;
  // fetched may be null only when at most one item is asked for. These checks come after Enter, so
  // such calls still reach Enter.
  if (!out || (count > 1 && !fetched)) return E_POINTER;
  ULONG n = 0;
  // pos_ persists across calls. With three items, pos_ at 2 and count 2, one participant is handed
  // out, fetched becomes 1 and the result is S_FALSE. The next call hands out none and also
  // returns S_FALSE. A count of 0 returns S_OK with nothing handed out.
  while (n < count && pos_ < items_.size()) {
    FakeParticipant* p = items_[pos_++];
    // Each participant is AddRef'd, so the caller owns a reference for every filled slot.
    p->AddRef();
    out[n++] = p;
  }
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

// ---- session --------------------------------------------------------------------

void* FakeSession::Cast(IID iid) {
  switch (iid) {
    // IUnknown goes through IRTCSession so it stays a single pointer even though the object also
    // exposes IRTCSessionCallControl.
    case IID::IUnknown: return static_cast<IUnknown*>(static_cast<IRTCSession*>(this));
    case IID::IRTCSession: return static_cast<IRTCSession*>(this);
    case IID::IRTCSessionCallControl: return static_cast<IRTCSessionCallControl*>(this);
    default: return nullptr;
  }
}

// Creation is delegated to the engine's NewParticipant with this session passed in. AddParticipant
// calls this after Enter succeeds.
FakeParticipant* FakeSession::AddRemoteParticipant(std::string uri, std::string name) {
  return Engine().NewParticipant(this, std::move(uri), std::move(name));
}

HRESULT FakeSession::get_Client(IRTCClient** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_Client"); hr != S_OK) return hr;
  // The engine's client is always passed by address, so the whenAbsent path of Give is not reached
  // here.
  return Give<IRTCClient>(out, &Engine().Client());
}

HRESULT FakeSession::get_State(RTC_SESSION_STATE* out) {
  if (HRESULT hr = Enter("get_State"); hr != S_OK) return hr;
  return Put(out, state);
}

HRESULT FakeSession::get_Type(RTC_SESSION_TYPE* out) {
  if (HRESULT hr = Enter("get_Type"); hr != S_OK) return hr;
  return Put(out, type);
}

// Answer, Terminate and the call-control methods below only pass their arguments to Enter. Their
// result is Enter's, and no field changes.
HRESULT FakeSession::Answer() { return Enter("Answer"); }

HRESULT FakeSession::Terminate(RTC_TERMINATE_REASON reason) { return Enter("Terminate", Args(reason)); }

HRESULT FakeSession::AddParticipant(const BStr& uri, const BStr& name, IRTCParticipant** out) {
  Clear(out);
  if (HRESULT hr = Enter("AddParticipant", Args(uri, name)); hr != S_OK) return hr;
  // The participant is created even when the caller passes no out pointer.
  FakeParticipant* p = AddRemoteParticipant(uri.Utf8(), name.Utf8());
  if (!out) return S_OK;  // the participant is optional here
  // With an out pointer, the caller gets a reference. A null participant from the engine gives
  // E_FAIL.
  return Give<IRTCParticipant>(out, p);
}

HRESULT FakeSession::EnumerateParticipants(IRTCEnumParticipants** out) {
  Clear(out);
  if (HRESULT hr = Enter("EnumerateParticipants"); hr != S_OK) return hr;
  // Checked before NewEnum so that a null out creates no enumerator.
  if (!out) return E_POINTER;
  return Give<IRTCEnumParticipants>(out, Engine().NewEnum(this));
}

HRESULT FakeSession::Hold(intptr_t cookie) { return Enter("Hold", Args(cookie)); }

HRESULT FakeSession::UnHold(intptr_t cookie) { return Enter("UnHold", Args(cookie)); }

HRESULT FakeSession::Forward(const BStr& uri) { return Enter("Forward", Args(uri)); }

HRESULT FakeSession::Refer(const BStr& uri, const BStr& cookie) { return Enter("Refer", Args(uri, cookie)); }

HRESULT FakeSession::get_IsReferred(VARIANT_BOOL* out) {
  if (HRESULT hr = Enter("get_IsReferred"); hr != S_OK) return hr;
  // The stored bool is mapped to VARIANT_TRUE or VARIANT_FALSE rather than cast, so true reads
  // back as the COM true value.
  return Put(out, isReferred ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT FakeSession::get_ReferredByURI(BStr* out) {
  if (HRESULT hr = Enter("get_ReferredByURI"); hr != S_OK) return hr;
  return PutText(out, referredByURI);
}

HRESULT FakeSession::put_ReferredByURI(const BStr& uri) {
  if (HRESULT hr = Enter("put_ReferredByURI", Args(uri)); hr != S_OK) return hr;
  // Stored as UTF-8 only after Enter succeeds. get_ReferredByURI converts it back into a BStr.
  referredByURI = uri.Utf8();
  return S_OK;
}

HRESULT FakeSession::get_ReferCookie(BStr* out) {
  if (HRESULT hr = Enter("get_ReferCookie"); hr != S_OK) return hr;
  return PutText(out, referCookie);
}

HRESULT FakeSession::put_ReferCookie(const BStr& cookie) {
  if (HRESULT hr = Enter("put_ReferCookie", Args(cookie)); hr != S_OK) return hr;
  // The refer cookie follows the same round trip through get_ReferCookie.
  referCookie = cookie.Utf8();
  return S_OK;
}

// ---- profile --------------------------------------------------------------------

void* FakeProfile::Cast(IID iid) {
  switch (iid) {
    case IID::IUnknown: return static_cast<IUnknown*>(this);
    case IID::IRTCProfile: return static_cast<IRTCProfile*>(this);
    // Both profile interfaces map to the same object, so IRTCProfile2 queries succeed alongside
    // IRTCProfile.
    case IID::IRTCProfile2: return static_cast<IRTCProfile2*>(this);
    default: return nullptr;
  }
}

HRESULT FakeProfile::get_UserAccount(BStr* out) {
  if (HRESULT hr = Enter("get_UserAccount"); hr != S_OK) return hr;
  return PutText(out, userAccount);
}

HRESULT FakeProfile::get_UserURI(BStr* out) {
  if (HRESULT hr = Enter("get_UserURI"); hr != S_OK) return hr;
  return PutText(out, userURI);
}

HRESULT FakeProfile::put_AllowedAuth(int32_t auth) {
  if (HRESULT hr = Enter("put_AllowedAuth", Args(auth)); hr != S_OK) return hr;
  // allowedAuth changes only when Enter succeeds, and get_AllowedAuth reads back the stored value.
  allowedAuth = auth;
  return S_OK;
}

HRESULT FakeProfile::get_AllowedAuth(int32_t* out) {
  if (HRESULT hr = Enter("get_AllowedAuth"); hr != S_OK) return hr;
  return Put(out, allowedAuth);
}

// ---- video window ---------------------------------------------------------------

void* FakeVideoWindow::Cast(IID iid) {
  switch (iid) {
    case IID::IUnknown: return static_cast<IUnknown*>(this);
    case IID::IVideoWindow: return static_cast<IVideoWindow*>(this);
    default: return nullptr;
  }
}

HRESULT FakeVideoWindow::put_WindowStyle(int32_t v) {
  // Each window setter passes its value to Enter and stores it only on S_OK, so a failed call
  // leaves the window fields as they were.
  if (HRESULT hr = Enter("put_WindowStyle", Args(v)); hr != S_OK) return hr;
  style = v;
  return S_OK;
}

HRESULT FakeVideoWindow::put_Owner(OAHWND v) {
  if (HRESULT hr = Enter("put_Owner", Args(v)); hr != S_OK) return hr;
  owner = v;
  return S_OK;
}

HRESULT FakeVideoWindow::SetWindowPosition(int32_t l, int32_t t, int32_t w, int32_t h) {
  // All four values go to Enter together and are stored together.
  if (HRESULT hr = Enter("SetWindowPosition", Args(l, t, w, h)); hr != S_OK) return hr;
  left = l;
  top = t;
  width = w;
  height = h;
  return S_OK;
}

HRESULT FakeVideoWindow::put_Visible(int32_t v) {
  if (HRESULT hr = Enter("put_Visible", Args(v)); hr != S_OK) return hr;
  visible = v;
  return S_OK;
}

// ---- connection point -------------------------------------------------------------

void* FakeConnectionPoint::Cast(IID iid) {
  switch (iid) {
    case IID::IUnknown: return static_cast<IUnknown*>(this);
    case IID::IConnectionPoint: return static_cast<IConnectionPoint*>(this);
    default: return nullptr;
  }
}

HRESULT FakeConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  // cookie is zeroed before Enter so that a failing call returns no usable cookie.
  if (cookie) *cookie = 0;
  // Sinks are kept in the engine's sinks_ rather than in this object, so Unadvise and anything
  // else that walks sinks_ share one list.
  FakeEngine& e = Engine();
  // The sink is rendered through the engine before the null checks, so Enter sees null sinks too.
  if (HRESULT hr = Enter("Advise", e.Render(sink)); hr != S_OK) return hr;
  if (!sink || !cookie) return E_POINTER;
  IRTCEventNotification* notify = nullptr;
  // A sink that does not answer for IRTCEventNotification is refused with CONNECT_E_CANNOTCONNECT,
  // and nothing is stored.
  if (FAILED(QueryInterfaceAs(sink, &notify)) || !notify) return CONNECT_E_CANNOTCONNECT;
  // The entry takes the current nextCookie_, and the counter advances afterwards. With nextCookie_
  // at 5, this sink gets cookie 5 and the next Advise gets 6.
  e.sinks_.push_back({e.nextCookie_, notify});
  *cookie = e.nextCookie_++;
  return S_OK;
}

HRESULT FakeConnectionPoint::Unadvise(DWORD cookie) {
  if (HRESULT hr = Enter("Unadvise", Args(cookie)); hr != S_OK) return hr;
  // Searches the engine-wide list, and only the first entry with a matching cookie is removed.
  auto& sinks = Engine().sinks_;
  for (auto it = sinks.begin(); it != sinks.end(); ++it) {
    if (it->cookie != cookie) continue;
    // The pointer is copied out before erase invalidates the iterator. It is released only after
    // the entry is gone.
    IRTCEventNotification* sink = it->sink;
    sinks.erase(it);
    sink->Release();
    return S_OK;
  }
  // An unknown cookie, or one already unadvised, gives CONNECT_E_NOCONNECTION.
  return CONNECT_E_NOCONNECTION;
}

// ---- client ---------------------------------------------------------------------

void* FakeClient::Cast(IID iid) {
  switch (iid) {
    // IUnknown goes through IRTCClient2, so every IUnknown query returns the same pointer among
    // the many interfaces listed.
    case IID::IUnknown: return static_cast<IUnknown*>(static_cast<IRTCClient2*>(this));
    case IID::IRTCClient: return static_cast<IRTCClient*>(this);
    case IID::IRTCClient2: return static_cast<IRTCClient2*>(this);
    case IID::IRTCClientProvisioning: return static_cast<IRTCClientProvisioning*>(this);
    case IID::IRTCClientProvisioning2: return static_cast<IRTCClientProvisioning2*>(this);
    case IID::IRTCClientPresence: return static_cast<IRTCClientPresence*>(this);
    case IID::IRTCClientPresence2: return static_cast<IRTCClientPresence2*>(this);
    case IID::IConnectionPointContainer: return static_cast<IConnectionPointContainer*>(this);
    default: return nullptr;
  }
}

HRESULT FakeClient::Initialize() { return Enter("Initialize"); }

HRESULT FakeClient::Shutdown() { return Enter("Shutdown"); }

HRESULT FakeClient::PrepareForShutdown() {
  if (HRESULT hr = Enter("PrepareForShutdown"); hr != S_OK) return hr;
  // When the engine's autoCleanupDone flag is set, a successful PrepareForShutdown posts
  // RTCCET_ASYNC_CLEANUP_DONE. Otherwise no event is posted here.
  if (Engine().autoCleanupDone) Engine().PostClientEvent(RTCCET_ASYNC_CLEANUP_DONE);
  return S_OK;
}

HRESULT FakeClient::put_EventFilter(int32_t filter) { return Enter("put_EventFilter", Args(filter)); }

HRESULT FakeClient::SetPreferredMediaTypes(int32_t mediaTypes, VARIANT_BOOL persistent) {
  return Enter("SetPreferredMediaTypes", Args(mediaTypes, persistent));
}

HRESULT FakeClient::get_MediaCapabilities(int32_t* out) {
  if (HRESULT hr = Enter("get_MediaCapabilities"); hr != S_OK) return hr;
  return Put(out, mediaCapabilities);
}

HRESULT FakeClient::get_ActiveMedia(int32_t* out) {
  if (HRESULT hr = Enter("get_ActiveMedia"); hr != S_OK) return hr;
  return Put(out, activeMedia);
}

HRESULT FakeClient::CreateSession(RTC_SESSION_TYPE type, const BStr& localPhoneURI, IRTCProfile* profile,
                                  int32_t flags, IRTCSession** out) {
  Clear(out);
  FakeEngine& e = Engine();
  // The profile is only rendered through the engine as an argument to Enter. It plays no part in
  // building the session.
  if (HRESULT hr = Enter("CreateSession", Args(type, localPhoneURI, e.Render(profile), flags)); hr != S_OK) return hr;
  // Checked before NewSession so that a null out creates no session.
  if (!out) return E_POINTER;
  return Give<IRTCSession>(out, e.NewSession(type));
}

HRESULT FakeClient::put_ListenForIncomingSessions(int32_t mode) {
  return Enter("put_ListenForIncomingSessions", Args(mode));
}

HRESULT FakeClient::get_Volume(RTC_AUDIO_DEVICE device, int32_t* out) {
  if (HRESULT hr = Enter("get_Volume", Args(device)); hr != S_OK) return hr;
  // The device check follows Enter, so an out-of-range device still reaches Enter. It is then
  // rejected with E_INVALIDARG before volume is indexed.
  if (!ValidDevice(device)) return E_INVALIDARG;
  return Put(out, volume[device]);
}

HRESULT FakeClient::put_Volume(RTC_AUDIO_DEVICE device, int32_t v) {
  if (HRESULT hr = Enter("put_Volume", Args(device, v)); hr != S_OK) return hr;
  if (!ValidDevice(device)) return E_INVALIDARG;
  volume[device] = v;
  return S_OK;
}

HRESULT FakeClient::get_AudioMuted(RTC_AUDIO_DEVICE device, VARIANT_BOOL* out) {
  if (HRESULT hr = Enter("get_AudioMuted", Args(device)); hr != S_OK) return hr;
  if (!ValidDevice(device)) return E_INVALIDARG;
  return Put(out, muted[device]);
}

HRESULT FakeClient::put_AudioMuted(RTC_AUDIO_DEVICE device, VARIANT_BOOL v) {
  if (HRESULT hr = Enter("put_AudioMuted", Args(device, v)); hr != S_OK) return hr;
  if (!ValidDevice(device)) return E_INVALIDARG;
  // Stored as given, and get_AudioMuted returns the same stored value through Put.
  muted[device] = v;
  return S_OK;
}

HRESULT FakeClient::get_IVideoWindow(RTC_VIDEO_DEVICE device, IVideoWindow** out) {
  Clear(out);
  if (HRESULT hr = Enter("get_IVideoWindow", Args(device)); hr != S_OK) return hr;
  if (!ValidDevice(device)) return E_INVALIDARG;
  // The engine's window for a valid device is passed by address and is never null. Success here
  // therefore depends only on Enter and the device check.
  return Give<IVideoWindow>(out, &Engine().VideoWindow(device));
}

HRESULT FakeClient::PlayRing(RTC_RING_TYPE type, VARIANT_BOOL play) { return Enter("PlayRing", Args(type, play)); }

HRESULT FakeClient::SendDTMF(RTC_DTMF dtmf) { return Enter("SendDTMF", Args(dtmf)); }

HRESULT FakeClient::InvokeTuningWizard(OAHWND parent) { return Enter("InvokeTuningWizard", Args(parent)); }

HRESULT FakeClient::get_NetworkQuality(int32_t* out) {
  if (HRESULT hr = Enter("get_NetworkQuality"); hr != S_OK) return hr;
  return Put(out, networkQuality);
}

HRESULT FakeClient::get_LocalUserName(BStr* out) {
  if (HRESULT hr = Enter("get_LocalUserName"); hr != S_OK) return hr;
  return PutText(out, localUserName);
}

HRESULT FakeClient::put_ClientName(const BStr& name) { return Enter("put_ClientName", Args(name)); }

HRESULT FakeClient::put_ClientCurVer(const BStr& v) { return Enter("put_ClientCurVer", Args(v)); }

HRESULT FakeClient::InitializeEx(int32_t flags) { return Enter("InitializeEx", Args(flags)); }

HRESULT FakeClient::get_Version(int32_t* out) {
  if (HRESULT hr = Enter("get_Version"); hr != S_OK) return hr;
  return Put(out, version);
}

HRESULT FakeClient::put_MaxBitrate(int32_t v) { return Enter("put_MaxBitrate", Args(v)); }

HRESULT FakeClient::put_TemporalSpatialTradeOff(int32_t v) { return Enter("put_TemporalSpatialTradeOff", Args(v)); }

HRESULT FakeClient::put_AllowedPorts(int32_t transport, int32_t listenMode) {
  return Enter("put_AllowedPorts", Args(transport, listenMode));
}

HRESULT FakeClient::put_AnswerMode(RTC_SESSION_TYPE type, RTC_ANSWER_MODE mode) {
  return Enter("put_AnswerMode", Args(type, mode));
}

HRESULT FakeClient::GetProfile(const BStr& account, const BStr& password, const BStr& uri, const BStr& server,
                               int32_t transport, intptr_t cookie) {
  FakeEngine& e = Engine();
  // The request is recorded before Enter and before the transport check. Failing or rejected calls
  // therefore still leave their arguments, password included, in lastProfileRequest_.
  e.lastProfileRequest_ =
      FakeEngine::ProfileRequest{account.Utf8(), password.Utf8(), uri.Utf8(), server.Utf8(), transport, cookie};
  if (HRESULT hr = Enter("GetProfile", Args(account, password, uri, server, transport, cookie)); hr != S_OK)
    return hr;
  // Like a real engine, only the three known transports make a profile.
  if (transport != RTCTR_UDP && transport != RTCTR_TCP && transport != RTCTR_TLS) return E_INVALIDARG;
  // With autoProfileEvent set, a profile-obtained event carrying the caller's cookie is posted.
  // Otherwise no event follows this call.
  if (e.autoProfileEvent) e.PostProfileObtained(cookie);
  return S_OK;
}

HRESULT FakeClient::EnableProfileEx(IRTCProfile* profile, int32_t registerFlags, int32_t roamingFlags) {
  // As in the other profile calls, the profile pointer is rendered through the engine for Enter
  // and is otherwise unused.
  return Enter("EnableProfileEx", Args(Engine().Render(profile), registerFlags, roamingFlags));
}

HRESULT FakeClient::DisableProfile(IRTCProfile* profile) {
  return Enter("DisableProfile", Engine().Render(profile));
}

HRESULT FakeClient::DisablePresence() { return Enter("DisablePresence"); }

HRESULT FakeClient::EnablePresenceEx(IRTCProfile* profile, const Variant& storage, int32_t flags) {
  return Enter("EnablePresenceEx", Args(Engine().Render(profile), storage, flags));
}

HRESULT FakeClient::FindConnectionPoint(IID iid, IConnectionPoint** out) {
  Clear(out);
  // The IID reaches Enter by name through IidName.
  if (HRESULT hr = Enter("FindConnectionPoint", IidName(iid)); hr != S_OK) return hr;
  if (!out) return E_POINTER;
  // Only IRTCEventNotification has a connection point; other IIDs leave *out null.
  if (iid != IID::IRTCEventNotification) return CONNECT_E_NOCONNECTION;
  // Every call hands out the engine's one connection point, with a new reference each time.
  return Give<IConnectionPoint>(out, &Engine().ConnectionPoint());
}

}  // namespace qen::fake
