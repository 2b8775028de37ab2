// A scriptable engine for unit tests: every call is recorded, any call can be
// made to fail, getters answer what the test set, events are emitted on demand,
// and every reference handed out is counted.
//
// Single-threaded: the test thread plays the control thread. The engine owns
// every object it creates and keeps them alive until it is destroyed, so a test
// can inspect them after the code under test let go; the code under test must
// therefore release everything before the engine goes away.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_loop.h"
#include "rtc/rtc.h"

namespace qen::fake {

// The name of an interface identity ("IRTCSession"), or its number as text.
std::string IidName(IID iid);

class FakeEngine;

// Common part of every object the engine hands out.
class FakeObject {
 public:
  virtual ~FakeObject() = default;
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

  const std::string& Label() const { return label_; }
  FakeEngine& Engine() const { return *engine_; }
  // References held outside the engine right now.
  ULONG References() const { return refs_; }
  virtual IUnknown* Unknown() = 0;
  virtual bool IsEvent() const { return false; }
  // Shortcut for FakeEngine::FailOn(this, ...).
  void Fail(std::string method, HRESULT hr, int times = -1);

 protected:
  FakeObject(FakeEngine& engine, std::string label) : engine_(&engine), label_(std::move(label)) {}
  // The supported interface pointer for iid, or nullptr.
  virtual void* Cast(IID iid) = 0;
  HRESULT DoQueryInterface(IID iid, void** ppv);
  ULONG DoAddRef();
  ULONG DoRelease();
  // Records the call and answers an injected failure (S_OK when none).
  HRESULT Enter(std::string_view method, std::string args = {});

 private:
  FakeEngine* engine_;
  std::string label_;
  ULONG refs_ = 0;
};

#define QEN_FAKE_IUNKNOWN                                                                     \
  HRESULT QueryInterface(IID iid, void** ppv) override { return DoQueryInterface(iid, ppv); } \
  ULONG AddRef() override { return DoAddRef(); }                                              \
  ULONG Release() override { return DoRelease(); }

class FakeSession;
class FakeProfile;

class FakeParticipant final : public FakeObject, public IRTCParticipant {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCParticipant*>(this); }

  std::string uri;
  std::string name;
  RTC_PARTICIPANT_STATE state = RTCPS_IDLE;
  FakeSession* session = nullptr;

  HRESULT get_UserURI(BStr* uri) override;
  HRESULT get_Name(BStr* name) override;
  HRESULT get_State(RTC_PARTICIPANT_STATE* state) override;
  HRESULT get_Session(IRTCSession** session) override;

 private:
  friend class FakeEngine;
  using FakeObject::FakeObject;
  void* Cast(IID iid) override;
};

class FakeEnumParticipants final : public FakeObject, public IRTCEnumParticipants {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCEnumParticipants*>(this); }
  HRESULT Next(ULONG count, IRTCParticipant** participants, ULONG* fetched) override;

 private:
  friend class FakeEngine;
  using FakeObject::FakeObject;
  void* Cast(IID iid) override;
  std::vector<FakeParticipant*> items_;
  size_t pos_ = 0;
};

class FakeSession final : public FakeObject, public IRTCSession, public IRTCSessionCallControl {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCSession*>(this); }
  IRTCSession* AsSession() { return this; }

  RTC_SESSION_TYPE type = RTCST_PC_TO_PC;
  RTC_SESSION_STATE state = RTCSS_IDLE;
  std::vector<FakeParticipant*> participants;
  bool isReferred = false;
  std::string referredByURI;
  std::string referCookie;

  // A participant the engine knows of, added without an engine call.
  FakeParticipant* AddRemoteParticipant(std::string uri, std::string name);

  // IRTCSession
  HRESULT get_Client(IRTCClient** client) override;
  HRESULT get_State(RTC_SESSION_STATE* state) override;
  HRESULT get_Type(RTC_SESSION_TYPE* type) override;
  HRESULT Answer() override;
  HRESULT Terminate(RTC_TERMINATE_REASON reason) override;
  HRESULT AddParticipant(const BStr& uri, const BStr& name, IRTCParticipant** participant) override;
  HRESULT EnumerateParticipants(IRTCEnumParticipants** participants) override;
  // IRTCSessionCallControl
  HRESULT Hold(intptr_t cookie) override;
  HRESULT UnHold(intptr_t cookie) override;
  HRESULT Forward(const BStr& uri) override;
  HRESULT Refer(const BStr& uri, const BStr& referCookie) override;
  HRESULT get_IsReferred(VARIANT_BOOL* referred) override;
  HRESULT get_ReferredByURI(BStr* uri) override;
  HRESULT put_ReferredByURI(const BStr& uri) override;
  HRESULT get_ReferCookie(BStr* cookie) override;
  HRESULT put_ReferCookie(const BStr& cookie) override;

 private:
  friend class FakeEngine;
  using FakeObject::FakeObject;
  void* Cast(IID iid) override;
};

class FakeProfile final : public FakeObject, public IRTCProfile2 {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCProfile2*>(this); }
  IRTCProfile2* AsProfile() { return this; }

  std::string userAccount;
  std::string userURI;
  int32_t allowedAuth = 0;

  HRESULT get_UserAccount(BStr* account) override;
  HRESULT get_UserURI(BStr* uri) override;
  HRESULT put_AllowedAuth(int32_t auth) override;
  HRESULT get_AllowedAuth(int32_t* auth) override;

 private:
  friend class FakeEngine;
  using FakeObject::FakeObject;
  void* Cast(IID iid) override;
};

class FakeVideoWindow final : public FakeObject, public IVideoWindow {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IVideoWindow*>(this); }

  // What the code under test set last.
  int32_t style = 0;
  OAHWND owner = 0;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t visible = 0;

  HRESULT put_WindowStyle(int32_t style) override;
  HRESULT put_Owner(OAHWND owner) override;
  HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) override;
  HRESULT put_Visible(int32_t visible) override;

 private:
  friend class FakeEngine;
  using FakeObject::FakeObject;
  void* Cast(IID iid) override;
};

class FakeConnectionPoint final : public FakeObject, public IConnectionPoint {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IConnectionPoint*>(this); }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;

 private:
  friend class FakeEngine;
  using FakeObject::FakeObject;
  void* Cast(IID iid) override;
};

class FakeClient final : public FakeObject,
                         public IRTCClient2,
                         public IRTCClientProvisioning2,
                         public IRTCClientPresence2,
                         public IConnectionPointContainer {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCClient2*>(this); }
  IRTCClient2* AsClient() { return this; }

  // What the getters answer. put_Volume and put_AudioMuted write here too.
  int32_t version = RTCCLIENT_VERSION_2;
  int32_t mediaCapabilities = RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE | RTCMT_VIDEO_SEND | RTCMT_VIDEO_RECEIVE;
  int32_t activeMedia = RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE;
  std::array<int32_t, 2> volume{50, 50};          // by RTC_AUDIO_DEVICE
  std::array<VARIANT_BOOL, 2> muted{VARIANT_FALSE, VARIANT_FALSE};
  int32_t networkQuality = 100;
  std::string localUserName;

  // IRTCClient
  HRESULT Initialize() override;
  HRESULT Shutdown() override;
  HRESULT PrepareForShutdown() override;
  HRESULT put_EventFilter(int32_t filter) override;
  HRESULT SetPreferredMediaTypes(int32_t mediaTypes, VARIANT_BOOL persistent) override;
  HRESULT get_MediaCapabilities(int32_t* mediaTypes) override;
  HRESULT get_ActiveMedia(int32_t* mediaTypes) override;
  HRESULT CreateSession(RTC_SESSION_TYPE type, const BStr& localPhoneURI, IRTCProfile* profile, int32_t flags,
                        IRTCSession** session) override;
  HRESULT put_ListenForIncomingSessions(int32_t mode) override;
  HRESULT get_Volume(RTC_AUDIO_DEVICE device, int32_t* volume) override;
  HRESULT put_Volume(RTC_AUDIO_DEVICE device, int32_t volume) override;
  HRESULT get_AudioMuted(RTC_AUDIO_DEVICE device, VARIANT_BOOL* muted) override;
  HRESULT put_AudioMuted(RTC_AUDIO_DEVICE device, VARIANT_BOOL muted) override;
  HRESULT get_IVideoWindow(RTC_VIDEO_DEVICE device, IVideoWindow** window) override;
  HRESULT PlayRing(RTC_RING_TYPE type, VARIANT_BOOL play) override;
  HRESULT SendDTMF(RTC_DTMF dtmf) override;
  HRESULT InvokeTuningWizard(OAHWND parent) override;
  HRESULT get_NetworkQuality(int32_t* quality) override;
  HRESULT get_LocalUserName(BStr* name) override;
  HRESULT put_ClientName(const BStr& name) override;
  HRESULT put_ClientCurVer(const BStr& version) override;
  // IRTCClient2
  HRESULT InitializeEx(int32_t flags) override;
  HRESULT get_Version(int32_t* version) override;
  HRESULT put_MaxBitrate(int32_t bitrate) override;
  HRESULT put_TemporalSpatialTradeOff(int32_t value) override;
  HRESULT put_AllowedPorts(int32_t transport, int32_t listenMode) override;
  HRESULT put_AnswerMode(RTC_SESSION_TYPE type, RTC_ANSWER_MODE mode) override;
  // IRTCClientProvisioning2
  HRESULT GetProfile(const BStr& userAccount, const BStr& userPassword, const BStr& userURI, const BStr& server,
                     int32_t transport, intptr_t cookie) override;
  HRESULT EnableProfileEx(IRTCProfile* profile, int32_t registerFlags, int32_t roamingFlags) override;
  HRESULT DisableProfile(IRTCProfile* profile) override;
  // IRTCClientPresence2
  HRESULT DisablePresence() override;
  HRESULT EnablePresenceEx(IRTCProfile* profile, const Variant& storage, int32_t flags) override;
  // IConnectionPointContainer
  HRESULT FindConnectionPoint(IID iid, IConnectionPoint** cp) override;

 private:
  friend class FakeEngine;
  using FakeObject::FakeObject;
  void* Cast(IID iid) override;
};

// ---- event objects ---------------------------------------------------------
// Each answers QueryInterface for its own event interface (and IUnknown) only.
// A getter fails when told to: ev->Fail("get_StatusText", hr). A status text
// left empty (std::nullopt) is absent: its getter fails with
// RTC_E_STATUS_INFO_NOT_AVAILABLE, as the engine does.

class FakeEvent : public FakeObject {
 public:
  virtual RTC_EVENT Type() const = 0;
  bool IsEvent() const override { return true; }
  // Applied to the engine's world right before the sinks see the event.
  virtual void OnDeliver() {}

 protected:
  using FakeObject::FakeObject;
};

class FakeClientEvent final : public FakeEvent, public IRTCClientEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCClientEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_CLIENT; }

  RTC_CLIENT_EVENT_TYPE eventType = RTCCET_VOLUME_CHANGE;
  FakeClient* client = nullptr;

  HRESULT get_EventType(RTC_CLIENT_EVENT_TYPE* type) override;
  HRESULT get_Client(IRTCClient** client) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeRegistrationEvent final : public FakeEvent, public IRTCRegistrationStateChangeEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCRegistrationStateChangeEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_REGISTRATION_STATE_CHANGE; }

  FakeProfile* profile = nullptr;
  RTC_REGISTRATION_STATE state = RTCRS_NOT_REGISTERED;
  int32_t statusCode = 0;
  std::optional<std::string> statusText;

  HRESULT get_Profile(IRTCProfile** profile) override;
  HRESULT get_State(RTC_REGISTRATION_STATE* state) override;
  HRESULT get_StatusCode(int32_t* code) override;
  HRESULT get_StatusText(BStr* text) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeSessionStateEvent final : public FakeEvent, public IRTCSessionStateChangeEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCSessionStateChangeEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_SESSION_STATE_CHANGE; }
  void OnDeliver() override;

  FakeSession* session = nullptr;
  RTC_SESSION_STATE state = RTCSS_IDLE;
  int32_t statusCode = 0;
  std::optional<std::string> statusText;
  bool applyState = true;  // delivery sets the session's state

  HRESULT get_Session(IRTCSession** session) override;
  HRESULT get_State(RTC_SESSION_STATE* state) override;
  HRESULT get_StatusCode(int32_t* code) override;
  HRESULT get_StatusText(BStr* text) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeParticipantStateEvent final : public FakeEvent, public IRTCParticipantStateChangeEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCParticipantStateChangeEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_PARTICIPANT_STATE_CHANGE; }
  void OnDeliver() override;

  FakeParticipant* participant = nullptr;
  RTC_PARTICIPANT_STATE state = RTCPS_IDLE;
  int32_t statusCode = 0;
  bool applyState = true;  // delivery sets the participant's state

  HRESULT get_Participant(IRTCParticipant** participant) override;
  HRESULT get_State(RTC_PARTICIPANT_STATE* state) override;
  HRESULT get_StatusCode(int32_t* code) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeMediaEvent final : public FakeEvent, public IRTCMediaEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCMediaEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_MEDIA; }

  int32_t mediaType = 0;
  RTC_MEDIA_EVENT_TYPE eventType = RTCMET_STOPPED;
  RTC_MEDIA_EVENT_REASON reason = RTCMER_NORMAL;

  HRESULT get_MediaType(int32_t* mediaType) override;
  HRESULT get_EventType(RTC_MEDIA_EVENT_TYPE* type) override;
  HRESULT get_EventReason(RTC_MEDIA_EVENT_REASON* reason) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeIntensityEvent final : public FakeEvent, public IRTCIntensityEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCIntensityEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_INTENSITY; }

  RTC_AUDIO_DEVICE direction = RTCAD_SPEAKER;
  int32_t level = 0, min = 0, max = 0;

  HRESULT get_Level(int32_t* level) override;
  HRESULT get_Min(int32_t* min) override;
  HRESULT get_Max(int32_t* max) override;
  HRESULT get_Direction(RTC_AUDIO_DEVICE* direction) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeProfileEvent final : public FakeEvent, public IRTCProfileEvent2 {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCProfileEvent2*>(this); }
  RTC_EVENT Type() const override { return RTCE_PROFILE; }

  FakeProfile* profile = nullptr;  // null: get_Profile fails with RTC_E_NO_PROFILE
  intptr_t cookie = 0;
  int32_t statusCode = 0;
  RTC_PROFILE_EVENT_TYPE eventType = RTCPFET_PROFILE_GET;

  HRESULT get_Profile(IRTCProfile** profile) override;
  HRESULT get_Cookie(intptr_t* cookie) override;
  HRESULT get_StatusCode(int32_t* code) override;
  HRESULT get_EventType(RTC_PROFILE_EVENT_TYPE* type) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeInfoEvent final : public FakeEvent, public IRTCInfoEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCInfoEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_INFO; }

  FakeSession* session = nullptr;
  FakeParticipant* participant = nullptr;
  std::string info;
  std::string header;

  HRESULT get_Session(IRTCSession** session) override;
  HRESULT get_Participant(IRTCParticipant** participant) override;
  HRESULT get_Info(BStr* info) override;
  HRESULT get_InfoHeader(BStr* header) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeMediaRequestEvent final : public FakeEvent, public IRTCMediaRequestEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCMediaRequestEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_MEDIA_REQUEST; }

  FakeSession* session = nullptr;
  int32_t currentMedia = 0;
  int32_t proposedMedia = 0;
  std::optional<int32_t> accepted;  // set by a successful Accept
  bool rejected = false;            // set by a successful Reject

  HRESULT get_Session(IRTCSession** session) override;
  HRESULT get_ProposedMedia(int32_t* mediaTypes) override;
  HRESULT get_CurrentMedia(int32_t* mediaTypes) override;
  HRESULT Accept(int32_t mediaTypes) override;
  HRESULT Reject() override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeReferStatusEvent final : public FakeEvent, public IRTCSessionReferStatusEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCSessionReferStatusEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_SESSION_REFER_STATUS; }

  FakeSession* session = nullptr;
  RTC_SESSION_REFER_STATUS status = RTCSRS_REFERRING;
  int32_t statusCode = 0;
  std::optional<std::string> statusText;

  HRESULT get_Session(IRTCSession** session) override;
  HRESULT get_ReferStatus(RTC_SESSION_REFER_STATUS* status) override;
  HRESULT get_StatusCode(int32_t* code) override;
  HRESULT get_StatusText(BStr* text) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

class FakeReferredEvent final : public FakeEvent, public IRTCSessionReferredEvent {
 public:
  QEN_FAKE_IUNKNOWN
  IUnknown* Unknown() override { return static_cast<IRTCSessionReferredEvent*>(this); }
  RTC_EVENT Type() const override { return RTCE_SESSION_REFERRED; }

  FakeSession* session = nullptr;
  std::string referToURI;
  std::string referredByURI;
  std::string referCookie;
  bool accepted = false;  // set by a successful Accept
  bool rejected = false;  // set by a successful Reject

  HRESULT get_Session(IRTCSession** session) override;
  HRESULT get_ReferredByURI(BStr* uri) override;
  HRESULT get_ReferToURI(BStr* uri) override;
  HRESULT get_ReferCookie(BStr* cookie) override;
  HRESULT Accept() override;
  HRESULT Reject() override;
  HRESULT SetReferredSessionState(RTC_SESSION_STATE state) override;

 private:
  friend class FakeEngine;
  using FakeEvent::FakeEvent;
  void* Cast(IID iid) override;
};

// ---- the engine --------------------------------------------------------------

// One recorded engine call. args hold the inputs only, rendered simply:
// numbers in decimal, strings as UTF-8 in quotes (a null string as null),
// objects by label (null, or "external" for an object not of this engine).
struct EngineCall {
  std::string object;
  std::string method;
  std::string args;
  HRESULT result = S_OK;
  bool onEvent = false;  // made on an event object
  std::string Text() const { return object + "." + method + "(" + args + ")"; }
};

struct OutstandingReference {
  std::string label;
  ULONG count = 0;
  friend bool operator==(const OutstandingReference&, const OutstandingReference&) = default;
};

class FakeEngine {
 public:
  explicit FakeEngine(IMessageLoop& loop);
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // Creating a client hands out the one FakeClient, with a reference for the caller.
  IEngineFactory& Factory();
  IMessageLoop& Loop() { return loop_; }

  // Conveniences, off by default: a successful GetProfile posts the profile event
  // (as EmitProfileObtained with its cookie); a successful PrepareForShutdown posts
  // the client event RTCCET_ASYNC_CLEANUP_DONE.
  bool autoProfileEvent = false;
  bool autoCleanupDone = false;

  // ---- failure injection ----
  // method: the interface method name ("Terminate"), or with its rendered
  // arguments to pick one call ("put_AnswerMode(1, 0)"), or
  // "QueryInterface:<interface>" to refuse an interface, or "CoCreateInstance".
  // times: how many calls fail (-1: until cleared). A failing call is recorded
  // and returns hr without any other effect (interface out-parameters are nulled).
  // Rules scoped to an object win over global ones; older rules win over newer.
  void FailOn(std::string method, HRESULT hr, int times = -1);
  void FailOn(const FakeObject* object, std::string method, HRESULT hr, int times = -1);
  void ClearFailures();

  // ---- call log (AddRef, Release and QueryInterface are not recorded) ----
  const std::vector<EngineCall>& Calls() const { return calls_; }
  std::vector<EngineCall> CallsTo(std::string_view method) const;
  // "session#1.Terminate(5)"; the second leaves out calls on event objects.
  std::vector<std::string> CallTexts() const;
  std::vector<std::string> EngineCallTexts() const;
  void ClearCalls() { calls_.clear(); }

  // ---- the engine's objects ----
  FakeClient& Client() { return *client_; }
  // An offered session (state RTCSS_INCOMING) with one participant; emit its
  // state to announce it.
  FakeSession* NewIncomingSession(RTC_SESSION_TYPE type, std::string uri, std::string name);
  // Sessions in creation order (CreateSession and NewIncomingSession); n from 1.
  const std::vector<FakeSession*>& Sessions() const { return sessions_; }
  FakeSession* Session(size_t n) const;
  FakeSession* LastSession() const { return sessions_.empty() ? nullptr : sessions_.back(); }
  FakeProfile* NewProfile(std::string account, std::string uri = {});
  FakeProfile* LastProfile() const { return profiles_.empty() ? nullptr : profiles_.back(); }
  FakeVideoWindow& VideoWindow(RTC_VIDEO_DEVICE device);
  // This engine's object behind an interface pointer, or nullptr.
  FakeObject* Find(const IUnknown* p) const;
  template <typename T>
  T* FindAs(const IUnknown* p) const {
    return dynamic_cast<T*>(Find(p));
  }

  // What the last GetProfile asked for (also when it was made to fail).
  struct ProfileRequest {
    std::string account, password, uri, server;
    int32_t transport = 0;
    intptr_t cookie = 0;
  };
  const std::optional<ProfileRequest>& LastProfileRequest() const { return lastProfileRequest_; }

  // ---- reference accounting ----
  // Objects someone outside the engine still holds, in creation order.
  std::vector<OutstandingReference> OutstandingReferences() const;
  bool AllReleased() const { return OutstandingReferences().empty(); }
  // "session#1 x2, profile#1 x1", for failure messages.
  std::string OutstandingText() const;
  // Misuse seen (a Release without a matching reference, ...). Never a crash.
  const std::vector<std::string>& Errors() const { return errors_; }
  void ClearErrors() { errors_.clear(); }

  // ---- event sinks ----
  size_t SinkCount() const { return sinks_.size(); }
  // Emissions that found no sink advised.
  int UndeliveredEvents() const { return undelivered_; }

  // ---- event builders (tune the result, then Emit or PostEmit it) ----
  FakeClientEvent* ClientEvent(RTC_CLIENT_EVENT_TYPE type);
  // The profile is the last one made, if any.
  FakeRegistrationEvent* RegistrationEvent(RTC_REGISTRATION_STATE state, int32_t statusCode = 0,
                                           std::optional<std::string> text = std::nullopt);
  FakeSessionStateEvent* SessionStateEvent(FakeSession* session, RTC_SESSION_STATE state, int32_t statusCode = 0,
                                           std::optional<std::string> text = std::nullopt);
  FakeParticipantStateEvent* ParticipantStateEvent(FakeParticipant* participant, RTC_PARTICIPANT_STATE state,
                                                   int32_t statusCode = 0);
  FakeMediaEvent* MediaEvent(int32_t mediaType, RTC_MEDIA_EVENT_TYPE type, RTC_MEDIA_EVENT_REASON reason);
  FakeIntensityEvent* IntensityEvent(RTC_AUDIO_DEVICE direction, int32_t level, int32_t min, int32_t max);
  // statusCode 0: a new profile with the account and URI of the last GetProfile;
  // otherwise no profile.
  FakeProfileEvent* ProfileEvent(intptr_t cookie = 0, int32_t statusCode = 0);
  FakeInfoEvent* InfoEvent(FakeSession* session, std::string info);
  FakeMediaRequestEvent* MediaRequestEvent(int32_t current, int32_t proposed, FakeSession* session = nullptr);
  FakeReferStatusEvent* ReferStatusEvent(FakeSession* session, RTC_SESSION_REFER_STATUS status,
                                         int32_t statusCode = 0);
  FakeReferredEvent* ReferredEvent(FakeSession* session, std::string referTo, std::string referredBy,
                                   std::string cookie);

  // ---- emitting ----
  // Calls every advised sink's Event now, in advise order, after applying the
  // event to the engine's world (a session state event sets the session's
  // state). With no sink advised nothing happens: false, counted in
  // UndeliveredEvents.
  bool Emit(RTC_EVENT type, IUnknown* event);
  bool Emit(FakeEvent* event);
  // The same, later: through IMessageLoop::Post.
  void PostEmit(RTC_EVENT type, IUnknown* event);
  void PostEmit(FakeEvent* event);

  // One call each: build and emit now, or build now and deliver through the loop.
  FakeSessionStateEvent* EmitSessionState(FakeSession* session, RTC_SESSION_STATE state, int32_t statusCode = 0,
                                          std::optional<std::string> text = std::nullopt);
  FakeSessionStateEvent* PostSessionState(FakeSession* session, RTC_SESSION_STATE state, int32_t statusCode = 0,
                                          std::optional<std::string> text = std::nullopt);
  FakeRegistrationEvent* EmitRegistration(RTC_REGISTRATION_STATE state, int32_t statusCode = 0);
  FakeRegistrationEvent* PostRegistration(RTC_REGISTRATION_STATE state, int32_t statusCode = 0);
  FakeProfileEvent* EmitProfileObtained(intptr_t cookie = 0, int32_t statusCode = 0);
  FakeProfileEvent* PostProfileObtained(intptr_t cookie = 0, int32_t statusCode = 0);
  FakeClientEvent* EmitClientEvent(RTC_CLIENT_EVENT_TYPE type);
  FakeClientEvent* PostClientEvent(RTC_CLIENT_EVENT_TYPE type);
  FakeIntensityEvent* EmitIntensity(RTC_AUDIO_DEVICE direction, int32_t level, int32_t min, int32_t max);
  FakeMediaEvent* EmitMedia(int32_t mediaType, RTC_MEDIA_EVENT_TYPE type, RTC_MEDIA_EVENT_REASON reason);
  FakeParticipantStateEvent* EmitParticipantState(FakeParticipant* participant, RTC_PARTICIPANT_STATE state,
                                                  int32_t statusCode = 0);
  FakeInfoEvent* EmitInfo(FakeSession* session, std::string info);
  FakeMediaRequestEvent* EmitMediaRequest(int32_t current, int32_t proposed, FakeSession* session = nullptr);
  FakeReferStatusEvent* EmitReferStatus(FakeSession* session, RTC_SESSION_REFER_STATUS status,
                                        int32_t statusCode = 0);
  FakeReferredEvent* EmitReferred(FakeSession* session, std::string referTo, std::string referredBy,
                                  std::string cookie);

 private:
  friend class FakeObject;
  friend class FakeClient;
  friend class FakeSession;
  friend class FakeConnectionPoint;
  class Factory_;
  struct FailureRule {
    const FakeObject* object;  // nullptr: any object
    std::string method;
    HRESULT hr;
    int times;
  };
  struct Sink {
    DWORD cookie;
    IRTCEventNotification* sink;
  };

  template <typename T>
  T* Make(const std::string& kind);
  std::string NextLabel(const std::string& kind);
  HRESULT Record(const FakeObject* object, const std::string& label, std::string_view method, std::string args);
  HRESULT TakeFailure(const FakeObject* object, std::string_view method, std::string_view args);
  void AddError(std::string text) { errors_.push_back(std::move(text)); }
  FakeConnectionPoint& ConnectionPoint();
  FakeParticipant* NewParticipant(FakeSession* session, std::string uri, std::string name);
  FakeSession* NewSession(RTC_SESSION_TYPE type);
  FakeEnumParticipants* NewEnum(FakeSession* session);
  // Renders an interface pointer argument.
  std::string Render(const IUnknown* p) const;

  IMessageLoop& loop_;
  std::unique_ptr<Factory_> factory_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::vector<std::unique_ptr<FakeObject>> objects_;
  std::map<std::string, int> counters_;
  FakeClient* client_ = nullptr;
  FakeConnectionPoint* connectionPoint_ = nullptr;
  std::array<FakeVideoWindow*, 2> video_{};
  std::vector<FakeSession*> sessions_;
  std::vector<FakeProfile*> profiles_;
  std::vector<FailureRule> failures_;
  std::vector<EngineCall> calls_;
  std::vector<std::string> errors_;
  std::vector<Sink> sinks_;
  DWORD nextCookie_ = 1;
  int undelivered_ = 0;
  std::optional<ProfileRequest> lastProfileRequest_;
};

}  // namespace qen::fake
