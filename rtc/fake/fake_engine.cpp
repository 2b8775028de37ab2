/*
 * Fakes the RTC engine for tests. FakeEngine owns every fake object it makes, labels each one, and
 * records each method call with the HRESULT chosen by failure rules that tests install with
 * FailOn. Reference counts on fake objects are only tracked, never used to free anything, so tests
 * can ask afterwards which objects are still referenced. Event objects are built by the factory
 * methods and delivered to advised sinks either at once through Emit or later through the message
 * loop with PostEmit.
 */
#include "rtc/fake/fake_engine.h"

#include <algorithm>

#include "rtc/fake/render.h"

namespace qen::fake {

// Any identifier outside the listed cases is rendered as its number.
std::string IidName(IID iid) {
  switch (iid) {
#define QEN_IID_NAME(T) \
  case IID::T: return #T;
    QEN_IID_NAME(IUnknown)
    QEN_IID_NAME(IConnectionPointContainer)
    QEN_IID_NAME(IConnectionPoint)
    QEN_IID_NAME(IRTCClient)
    QEN_IID_NAME(IRTCClient2)
    QEN_IID_NAME(IRTCClientProvisioning)
    QEN_IID_NAME(IRTCClientProvisioning2)
    QEN_IID_NAME(IRTCClientPresence)
    QEN_IID_NAME(IRTCClientPresence2)
    QEN_IID_NAME(IRTCProfile)
    QEN_IID_NAME(IRTCProfile2)
    QEN_IID_NAME(IRTCSession)
    QEN_IID_NAME(IRTCSessionCallControl)
    QEN_IID_NAME(IRTCParticipant)
    QEN_IID_NAME(IRTCEnumParticipants)
    QEN_IID_NAME(IVideoWindow)
    QEN_IID_NAME(IRTCEventNotification)
    QEN_IID_NAME(IRTCClientEvent)
    QEN_IID_NAME(IRTCRegistrationStateChangeEvent)
    QEN_IID_NAME(IRTCSessionStateChangeEvent)
    QEN_IID_NAME(IRTCParticipantStateChangeEvent)
    QEN_IID_NAME(IRTCMediaEvent)
    QEN_IID_NAME(IRTCIntensityEvent)
    QEN_IID_NAME(IRTCProfileEvent)
    QEN_IID_NAME(IRTCProfileEvent2)
    QEN_IID_NAME(IRTCInfoEvent)
    QEN_IID_NAME(IRTCMediaRequestEvent)
    QEN_IID_NAME(IRTCSessionReferStatusEvent)
    QEN_IID_NAME(IRTCSessionReferredEvent)
#undef QEN_IID_NAME
    default: return std::to_string(static_cast<uint32_t>(iid));
  }
}

// ---- FakeObject ----------------------------------------------------------------

void FakeObject::Fail(std::string method, HRESULT hr, int times) {
  engine_->FailOn(this, std::move(method), hr, times);
}

HRESULT FakeObject::DoQueryInterface(IID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // A failure rule named "QueryInterface:" plus the interface name makes the query fail before any
  // cast; this path consults rules but adds nothing to the call log.
  if (HRESULT hr = engine_->TakeFailure(this, "QueryInterface:" + IidName(iid), {}); hr != S_OK) return hr;
  void* p = Cast(iid);
  if (!p) return E_NOINTERFACE;
  // A successful query counts as one reference, like a COM QueryInterface.
  ++refs_;
  *ppv = p;
  return S_OK;
}

ULONG FakeObject::DoAddRef() { return ++refs_; }

ULONG FakeObject::DoRelease() {
  // The count never goes below zero; a surplus Release is logged as an error instead.
  if (refs_ == 0) {
    // The engine's own hold keeps the object alive; the mistake is only recorded.
    engine_->AddError(label_ + ": Release without a matching reference");
    return 0;
  }
  return --refs_;
}

HRESULT FakeObject::Enter(std::string_view method, std::string args) {
  return engine_->Record(this, label_, method, std::move(args));
}

// ---- factory -------------------------------------------------------------------

class FakeEngine::Factory_ final : public IEngineFactory {
 public:
  explicit Factory_(FakeEngine& e) : e_(e) {}
  HRESULT CreateClient(IMessageLoop&, IRTCClient2** client) override {
    if (client) *client = nullptr;
    // The call is recorded first, so an installed failure is returned and logged even when client
    // is null; with no object, only engine-wide rules can match.
    if (HRESULT hr = e_.Record(nullptr, "factory", "CoCreateInstance", {}); hr != S_OK) return hr;
    if (!client) return E_POINTER;
    e_.client_->AddRef();
    *client = e_.client_;
    return S_OK;
  }

 private:
  FakeEngine& e_;
};

// ---- FakeEngine ----------------------------------------------------------------

FakeEngine::FakeEngine(IMessageLoop& loop) : loop_(loop), factory_(std::make_unique<Factory_>(*this)) {
  // The client exists from construction, so CreateClient always hands out this one object.
  client_ = Make<FakeClient>("client");
}

// sinks_ is emptied before the releases, so anything a sink does while being released sees no
// advised sinks.
FakeEngine::~FakeEngine() {
  // A sink still advised is let go as the client would on its destruction.
  std::vector<Sink> sinks = std::move(sinks_);
  for (auto& s : sinks) s.sink->Release();
}

IEngineFactory& FakeEngine::Factory() { return *factory_; }

// "client" and "connectionPoint" are unnumbered singletons; other kinds are numbered per kind
// starting at 1, e.g. "session#1", "session#2".
std::string FakeEngine::NextLabel(const std::string& kind) {
  if (kind == "client" || kind == "connectionPoint") return kind;
  return kind + "#" + std::to_string(++counters_[kind]);
}

template <typename T>
T* FakeEngine::Make(const std::string& kind) {
  // The engine keeps ownership, so the raw pointer stays valid for the engine's lifetime and a
  // Release never frees it.
  auto obj = std::unique_ptr<T>(new T(*this, NextLabel(kind)));
  T* raw = obj.get();
  objects_.push_back(std::move(obj));
  return raw;
}

void FakeEngine::FailOn(std::string method, HRESULT hr, int times) { FailOn(nullptr, std::move(method), hr, times); }

void FakeEngine::FailOn(const FakeObject* object, std::string method, HRESULT hr, int times) {
  // A count of zero adds nothing; a negative count never runs out, because TakeFailure only
  // decrements positive counts.
  if (times == 0) return;
  failures_.push_back({object, std::move(method), hr, times});
}

void FakeEngine::ClearFailures() { failures_.clear(); }

HRESULT FakeEngine::TakeFailure(const FakeObject* object, std::string_view method, std::string_view args) {
  std::string withArgs = std::string(method) + "(" + std::string(args) + ")";
  // A rule matches either the bare method name or the name with its argument text, e.g. "Answer"
  // or "Answer()" for a call with no arguments.
  auto matches = [&](const FailureRule& r) { return r.method == method || r.method == withArgs; };
  // A rule for this exact object wins over an engine-wide one; within each group the earliest
  // installed rule is used.
  auto it = std::find_if(failures_.begin(), failures_.end(),
                         [&](const FailureRule& r) { return object && r.object == object && matches(r); });
  if (it == failures_.end())
    it = std::find_if(failures_.begin(), failures_.end(), [&](const FailureRule& r) { return !r.object && matches(r); });
  if (it == failures_.end()) return S_OK;
  HRESULT hr = it->hr;
  // Each use spends one of the rule's counts, and the rule is removed after the last.
  if (it->times > 0 && --it->times == 0) failures_.erase(it);
  return hr;
}

HRESULT FakeEngine::Record(const FakeObject* object, const std::string& label, std::string_view method,
                           std::string args) {
  HRESULT hr = TakeFailure(object, method, args);
  // Failed calls are logged with their HRESULT too; calls on event objects are marked so
  // EngineCallTexts can leave them out.
  calls_.push_back({label, std::string(method), std::move(args), hr, object && object->IsEvent()});
  return hr;
}

std::vector<EngineCall> FakeEngine::CallsTo(std::string_view method) const {
  std::vector<EngineCall> out;
  for (const auto& c : calls_)
    if (c.method == method) out.push_back(c);
  return out;
}

std::vector<std::string> FakeEngine::CallTexts() const {
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.Text());
  return out;
}

std::vector<std::string> FakeEngine::EngineCallTexts() const {
  std::vector<std::string> out;
  for (const auto& c : calls_)
    if (!c.onEvent) out.push_back(c.Text());
  return out;
}

FakeObject* FakeEngine::Find(const IUnknown* p) const {
  if (!p) return nullptr;
  // Only objects made by this engine are found; anything else, including another engine's fakes,
  // gives nullptr.
  auto* obj = dynamic_cast<const FakeObject*>(p);
  if (!obj || &obj->Engine() != this) return nullptr;
  return const_cast<FakeObject*>(obj);
}

std::string FakeEngine::Render(const IUnknown* p) const {
  if (!p) return "null";
  if (FakeObject* obj = Find(p)) return obj->Label();
  return "external";
}

// Made on first use and shared afterwards.
FakeConnectionPoint& FakeEngine::ConnectionPoint() {
  if (!connectionPoint_) connectionPoint_ = Make<FakeConnectionPoint>("connectionPoint");
  return *connectionPoint_;
}

FakeSession* FakeEngine::NewSession(RTC_SESSION_TYPE type) {
  auto* s = Make<FakeSession>("session");
  s->type = type;
  // sessions_ keeps creation order, which Session(n) indexes.
  sessions_.push_back(s);
  return s;
}

// session may be null, giving a participant that belongs to no session.
FakeParticipant* FakeEngine::NewParticipant(FakeSession* session, std::string uri, std::string name) {
  auto* p = Make<FakeParticipant>("participant");
  p->uri = std::move(uri);
  p->name = std::move(name);
  p->session = session;
  if (session) session->participants.push_back(p);
  return p;
}

FakeEnumParticipants* FakeEngine::NewEnum(FakeSession* session) {
  auto* e = Make<FakeEnumParticipants>("enum");
  // The enumerator copies the list as it is now, so later participants do not appear; session must
  // not be null.
  e->items_ = session->participants;
  return e;
}

FakeSession* FakeEngine::NewIncomingSession(RTC_SESSION_TYPE type, std::string uri, std::string name) {
  FakeSession* s = NewSession(type);
  s->state = RTCSS_INCOMING;
  NewParticipant(s, std::move(uri), std::move(name));
  return s;
}

// Numbered from 1: Session(1) is the first session made, and both 0 and any n past the end give
// nullptr.
FakeSession* FakeEngine::Session(size_t n) const {
  return n >= 1 && n <= sessions_.size() ? sessions_[n - 1] : nullptr;
}

FakeProfile* FakeEngine::NewProfile(std::string account, std::string uri) {
  auto* p = Make<FakeProfile>("profile");
  p->userAccount = std::move(account);
  p->userURI = std::move(uri);
  profiles_.push_back(p);
  return p;
}

FakeVideoWindow& FakeEngine::VideoWindow(RTC_VIDEO_DEVICE device) {
  // The preview device uses slot 1, every other device slot 0, so labels are "video#1" and
  // "video#0" and the per-kind counters are left alone.
  size_t i = device == RTCVD_PREVIEW ? 1 : 0;
  if (!video_[i]) {
    // Labelled by device number, not by creation order.
    auto obj = std::unique_ptr<FakeVideoWindow>(new FakeVideoWindow(*this, "video#" + std::to_string(i)));
    video_[i] = obj.get();
    objects_.push_back(std::move(obj));
  }
  return *video_[i];
}

// Objects are listed in creation order, each with its current count.
std::vector<OutstandingReference> FakeEngine::OutstandingReferences() const {
  std::vector<OutstandingReference> out;
  for (const auto& o : objects_)
    if (o->References() > 0) out.push_back({o->Label(), o->References()});
  return out;
}

// Gives, e.g., "session#1 x2, profile#1 x1", or an empty string when nothing is referenced.
std::string FakeEngine::OutstandingText() const {
  std::string out;
  for (const auto& r : OutstandingReferences())
    out += (out.empty() ? "" : ", ") + r.label + " x" + std::to_string(r.count);
  return out;
}

// ---- events --------------------------------------------------------------------

FakeClientEvent* FakeEngine::ClientEvent(RTC_CLIENT_EVENT_TYPE type) {
  auto* e = Make<FakeClientEvent>("clientEvent");
  e->eventType = type;
  e->client = client_;
  return e;
}

FakeRegistrationEvent* FakeEngine::RegistrationEvent(RTC_REGISTRATION_STATE state, int32_t statusCode,
                                                     std::optional<std::string> text) {
  auto* e = Make<FakeRegistrationEvent>("registrationEvent");
  // The event refers to whatever LastProfile() answers when it is built, not when it is delivered.
  e->profile = LastProfile();
  e->state = state;
  e->statusCode = statusCode;
  e->statusText = std::move(text);
  return e;
}

FakeSessionStateEvent* FakeEngine::SessionStateEvent(FakeSession* session, RTC_SESSION_STATE state,
                                                     int32_t statusCode, std::optional<std::string> text) {
  auto* e = Make<FakeSessionStateEvent>("sessionStateEvent");
  e->session = session;
  e->state = state;
  e->statusCode = statusCode;
  e->statusText = std::move(text);
  return e;
}

FakeParticipantStateEvent* FakeEngine::ParticipantStateEvent(FakeParticipant* participant,
                                                             RTC_PARTICIPANT_STATE state, int32_t statusCode) {
  auto* e = Make<FakeParticipantStateEvent>("participantStateEvent");
  e->participant = participant;
  e->state = state;
  e->statusCode = statusCode;
  return e;
}

FakeMediaEvent* FakeEngine::MediaEvent(int32_t mediaType, RTC_MEDIA_EVENT_TYPE type, RTC_MEDIA_EVENT_REASON reason) {
  auto* e = Make<FakeMediaEvent>("mediaEvent");
  e->mediaType = mediaType;
  e->eventType = type;
  e->reason = reason;
  return e;
}

FakeIntensityEvent* FakeEngine::IntensityEvent(RTC_AUDIO_DEVICE direction, int32_t level, int32_t min,
                                               int32_t max) {
  auto* e = Make<FakeIntensityEvent>("intensityEvent");
  e->direction = direction;
  e->level = level;
  e->min = min;
  e->max = max;
  return e;
}

FakeProfileEvent* FakeEngine::ProfileEvent(intptr_t cookie, int32_t statusCode) {
  auto* e = Make<FakeProfileEvent>("profileEvent");
  e->cookie = cookie;
  e->statusCode = statusCode;
  // Only a zero status creates a profile, using the last recorded profile request or empty fields
  // when there is none.
  if (statusCode == 0) {
    const ProfileRequest req = lastProfileRequest_.value_or(ProfileRequest{});
    e->profile = NewProfile(req.account, req.uri);
  }
  return e;
}

FakeInfoEvent* FakeEngine::InfoEvent(FakeSession* session, std::string info) {
  auto* e = Make<FakeInfoEvent>("infoEvent");
  e->session = session;
  // The first participant of the session, or null when it has none or the session is null.
  e->participant = session && !session->participants.empty() ? session->participants.front() : nullptr;
  e->info = std::move(info);
  return e;
}

FakeMediaRequestEvent* FakeEngine::MediaRequestEvent(int32_t current, int32_t proposed, FakeSession* session) {
  auto* e = Make<FakeMediaRequestEvent>("mediaRequestEvent");
  e->session = session;
  e->currentMedia = current;
  e->proposedMedia = proposed;
  return e;
}

FakeReferStatusEvent* FakeEngine::ReferStatusEvent(FakeSession* session, RTC_SESSION_REFER_STATUS status,
                                                   int32_t statusCode) {
  auto* e = Make<FakeReferStatusEvent>("referStatusEvent");
  e->session = session;
  e->status = status;
  e->statusCode = statusCode;
  return e;
}

FakeReferredEvent* FakeEngine::ReferredEvent(FakeSession* session, std::string referTo, std::string referredBy,
                                             std::string cookie) {
  auto* e = Make<FakeReferredEvent>("referredEvent");
  e->session = session;
  e->referToURI = std::move(referTo);
  e->referredByURI = std::move(referredBy);
  e->referCookie = std::move(cookie);
  return e;
}

bool FakeEngine::Emit(RTC_EVENT type, IUnknown* event) {
  // With no sink the event is only counted as undelivered, and the event's OnDeliver is not
  // called.
  if (sinks_.empty()) {
    ++undelivered_;
    return false;
  }
  if (auto* fe = dynamic_cast<FakeEvent*>(Find(event))) fe->OnDeliver();
  // A sink may unadvise (or advise another) while handling the event.
  std::vector<Sink> sinks = sinks_;
  // Each sink is held for the whole loop, so one that unadvises and is released during Event stays
  // alive until the loop ends.
  for (auto& s : sinks) s.sink->AddRef();
  for (auto& s : sinks) {
    // A sink unadvised by an earlier sink during this delivery is skipped; one advised during it
    // is not in the copy and waits for the next event.
    bool stillAdvised = std::any_of(sinks_.begin(), sinks_.end(), [&](const Sink& x) { return x.cookie == s.cookie; });
    if (stillAdvised) s.sink->Event(type, event);
  }
  for (auto& s : sinks) s.sink->Release();
  // Answers true once any sink was advised at the start, even if all of them were skipped.
  return true;
}

bool FakeEngine::Emit(FakeEvent* event) { return Emit(event->Type(), event->Unknown()); }

// Events this engine made are kept alive by the engine; one from outside is referenced here and
// released by the posted task.
void FakeEngine::PostEmit(RTC_EVENT type, IUnknown* event) {
  // An event object from outside is held until delivery.
  if (event && !Find(event)) event->AddRef();
  // If the engine is destroyed before the task runs, the task only drops its reference to an
  // outside event and delivers nothing.
  std::weak_ptr<int> alive = alive_;
  bool ours = Find(event) != nullptr;
  loop_.Post([this, alive, type, event, ours] {
    if (alive.expired()) {
      if (event && !ours) event->Release();
      return;
    }
    Emit(type, event);
    if (event && !ours) event->Release();
  });
}

void FakeEngine::PostEmit(FakeEvent* event) { PostEmit(event->Type(), event->Unknown()); }

// The Emit helpers build an event and deliver it at once, and the Post helpers queue delivery on
// the loop; both return the event so a test can inspect it afterwards.
FakeSessionStateEvent* FakeEngine::EmitSessionState(FakeSession* session, RTC_SESSION_STATE state,
                                                    int32_t statusCode, std::optional<std::string> text) {
  auto* e = SessionStateEvent(session, state, statusCode, std::move(text));
  Emit(e);
  return e;
}

FakeSessionStateEvent* FakeEngine::PostSessionState(FakeSession* session, RTC_SESSION_STATE state,
                                                    int32_t statusCode, std::optional<std::string> text) {
  auto* e = SessionStateEvent(session, state, statusCode, std::move(text));
  // The event is returned before delivery, which happens only when the loop runs the posted work.
  PostEmit(e);
  return e;
}

FakeRegistrationEvent* FakeEngine::EmitRegistration(RTC_REGISTRATION_STATE state, int32_t statusCode) {
  auto* e = RegistrationEvent(state, statusCode);
  Emit(e);
  return e;
}

FakeRegistrationEvent* FakeEngine::PostRegistration(RTC_REGISTRATION_STATE state, int32_t statusCode) {
  auto* e = RegistrationEvent(state, statusCode);
  PostEmit(e);
  return e;
}

FakeProfileEvent* FakeEngine::EmitProfileObtained(intptr_t cookie, int32_t statusCode) {
  auto* e = ProfileEvent(cookie, statusCode);
  Emit(e);
  return e;
}

FakeProfileEvent* FakeEngine::PostProfileObtained(intptr_t cookie, int32_t statusCode) {
  auto* e = ProfileEvent(cookie, statusCode);
  PostEmit(e);
  return e;
}

FakeClientEvent* FakeEngine::EmitClientEvent(RTC_CLIENT_EVENT_TYPE type) {
  auto* e = ClientEvent(type);
  Emit(e);
  return e;
}

FakeClientEvent* FakeEngine::PostClientEvent(RTC_CLIENT_EVENT_TYPE type) {
  auto* e = ClientEvent(type);
  PostEmit(e);
  return e;
}

FakeIntensityEvent* FakeEngine::EmitIntensity(RTC_AUDIO_DEVICE direction, int32_t level, int32_t min, int32_t max) {
  auto* e = IntensityEvent(direction, level, min, max);
  Emit(e);
  return e;
}

FakeMediaEvent* FakeEngine::EmitMedia(int32_t mediaType, RTC_MEDIA_EVENT_TYPE type, RTC_MEDIA_EVENT_REASON reason) {
  auto* e = MediaEvent(mediaType, type, reason);
  Emit(e);
  return e;
}

FakeParticipantStateEvent* FakeEngine::EmitParticipantState(FakeParticipant* participant,
                                                            RTC_PARTICIPANT_STATE state, int32_t statusCode) {
  auto* e = ParticipantStateEvent(participant, state, statusCode);
  Emit(e);
  return e;
}

FakeInfoEvent* FakeEngine::EmitInfo(FakeSession* session, std::string info) {
  auto* e = InfoEvent(session, std::move(info));
  Emit(e);
  return e;
}

FakeMediaRequestEvent* FakeEngine::EmitMediaRequest(int32_t current, int32_t proposed, FakeSession* session) {
  auto* e = MediaRequestEvent(current, proposed, session);
  Emit(e);
  return e;
}

FakeReferStatusEvent* FakeEngine::EmitReferStatus(FakeSession* session, RTC_SESSION_REFER_STATUS status,
                                                  int32_t statusCode) {
  auto* e = ReferStatusEvent(session, status, statusCode);
  Emit(e);
  return e;
}

FakeReferredEvent* FakeEngine::EmitReferred(FakeSession* session, std::string referTo, std::string referredBy,
                                            std::string cookie) {
  auto* e = ReferredEvent(session, std::move(referTo), std::move(referredBy), std::move(cookie));
  Emit(e);
  return e;
}

}  // namespace qen::fake
