// The engine client on liblinphone and the objects it hands out. Everything
// here runs on the thread of the message loop the client was created with.
#pragma once
#include <linphone/core.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "rtc/linphone/com_object.h"
#include "rtc/linphone/linphone_engine.h"
#include "rtc/linphone/mapping.h"
#include "rtc/rtc.h"

namespace qen::lin {

// Declared ahead so that ClientLink, below, and the Session members can name the client before its
// definition.
class Client;
class Session;

// A shared box through which sessions and profiles reach their client
// without keeping it alive; emptied when the client goes away.
using ClientLink = std::shared_ptr<Client*>;

// A profile holds the account, password, user URI, server and transport it was built with, and
// none of these change afterwards. Its liblinphone account, account callbacks and auth info start
// null and are left for the client to fill and clear, so the profile never creates or releases
// them itself.
class Profile final : public IRTCProfile2, RefCounted {
 public:
  Profile(std::string account, std::string password, std::string userUri, std::string server, int32_t transport)
      : account_(std::move(account)), password_(std::move(password)), userUri_(std::move(userUri)),
        server_(std::move(server)), transport_(transport) {}
  HRESULT QueryInterface(IID iid, void** ppv) override;
  QEN_LIN_REFCOUNT
  HRESULT get_UserAccount(BStr* account) override;
  HRESULT get_UserURI(BStr* uri) override;
  HRESULT put_AllowedAuth(int32_t auth) override;
  HRESULT get_AllowedAuth(int32_t* auth) override;

  const std::string& account() const { return account_; }
  const std::string& password() const { return password_; }
  const std::string& userUri() const { return userUri_; }
  const std::string& server() const { return server_; }
  int32_t transport() const { return transport_; }

  // Registration bookkeeping, owned by the client.
  LinphoneAccount* lAccount = nullptr;
  LinphoneAccountCbs* lCbs = nullptr;
  LinphoneAuthInfo* lAuth = nullptr;
  RegistrationTrack track;

 private:
  std::string account_, password_, userUri_, server_;
  int32_t transport_;
  // The allowed authentication starts as digest and only changes through put_AllowedAuth.
  int32_t allowedAuth_ = RTCAU_DIGEST;
};

// A participant keeps a raw pointer back to its session rather than a reference. The session holds
// its participants through ComPtr, so a counted pointer in both directions would keep both objects
// alive forever.
class Participant final : public IRTCParticipant, RefCounted {
 public:
  Participant(Session* session, std::string uri, std::string name) : session_(session), uri_(std::move(uri)), name_(std::move(name)) {}
  HRESULT QueryInterface(IID iid, void** ppv) override;
  QEN_LIN_REFCOUNT
  HRESULT get_UserURI(BStr* uri) override;
  HRESULT get_Name(BStr* name) override;
  HRESULT get_State(RTC_PARTICIPANT_STATE* state) override;
  HRESULT get_Session(IRTCSession** session) override;

  void SetState(RTC_PARTICIPANT_STATE s) { state_ = s; }
  RTC_PARTICIPANT_STATE state() const { return state_; }
  // Nulls the back pointer. A caller's own reference can keep a participant alive after its
  // session is gone, and session_ does nothing to keep the session alive.
  void Detach() { session_ = nullptr; }

 private:
  Session* session_;  // the session owns its participants
  std::string uri_, name_;
  RTC_PARTICIPANT_STATE state_ = RTCPS_IDLE;
};

// A session stands for one liblinphone call, or for no call before one is bound. It reaches the
// client only through the shared ClientLink box, so it never keeps the client alive. It also
// remembers the last state reported for it, so the client can compare new states against that
// record.
class Session final : public IRTCSession, public IRTCSessionCallControl, RefCounted {
 public:
  // A new session has no call: call_ stays null until Bind, and reported() stays empty until
  // SetReported is first called.
  Session(ClientLink link, RTC_SESSION_TYPE type, int32_t flags) : link_(std::move(link)), type_(type), flags_(flags) {}
  ~Session() override;
  HRESULT QueryInterface(IID iid, void** ppv) override;
  QEN_LIN_REFCOUNT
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

  // ---- used by the client ----
  LinphoneCall* call() const { return call_; }
  void Bind(LinphoneCall* call);  // takes a reference
  void Unbind();                  // drops the call (released or shut down)
  void SetIncoming(const std::string& uri, const std::string& name, bool referred, const std::string& referredBy);
  // An empty value means no state has been reported yet, which is different from every
  // RTC_SESSION_STATE value.
  std::optional<RTC_SESSION_STATE> reported() const { return reported_; }
  const std::optional<std::string>& reportedText() const { return reportedText_; }
  void SetReported(RTC_SESSION_STATE s, std::optional<std::string> text) {
    reported_ = s;
    reportedText_ = std::move(text);
  }
  // The first participant added stands for the remote party. The result is null when the list is
  // empty, so callers must check it.
  Participant* participant() const { return participants_.empty() ? nullptr : participants_.front().Get(); }
  int32_t activeMedia = 0;  // media bits last reported started
  bool speakerMutedApplied = false;
  // Hold/resume asked while the call was between stable states; done when it settles.
  enum class Pending { None, Hold, UnHold };
  Pending pending = Pending::None;
  // Refer asked while another in-dialog request was still open.
  std::optional<std::string> pendingReferTo;
  int referRetries = 0;
  // Works together with pendingReferTo and referRetries above to track the REFER flow on this
  // call.
  bool referOut = false;  // we sent a REFER on this call and await its outcome
  int infoTicks = 0;      // pump ticks a DTMF INFO is still taken to be open

 private:
  // Gives null in two cases: when the session holds no link, and when the box has been emptied
  // because the client went away. Every use of the client from a session must check this result
  // first.
  Client* client() const { return link_ ? *link_ : nullptr; }
  ClientLink link_;
  RTC_SESSION_TYPE type_;
  int32_t flags_;
  LinphoneCall* call_ = nullptr;
  std::vector<ComPtr<Participant>> participants_;
  std::optional<RTC_SESSION_STATE> reported_;
  std::optional<std::string> reportedText_;
  bool ended_ = false;  // a session that never got a call and was terminated
  bool referred_ = false;
  std::string referredBy_;
  std::string referCookie_;
};

// One client drives one liblinphone core and serves all the RTC client, provisioning, presence and
// connection-point interfaces on the same object. Calls are tracked in sessions_, keyed by their
// LinphoneCall, and enabled profiles are tracked in profiles_. Events are held in queue_ with
// their type.
class Client final : public IRTCClient2,
                     public IRTCClientProvisioning2,
                     public IRTCClientPresence2,
                     public IConnectionPointContainer,
                     RefCounted {
 public:
  Client(IMessageLoop& loop, LinphoneEngineOptions options);
  ~Client() override;
  HRESULT QueryInterface(IID iid, void** ppv) override;
  QEN_LIN_REFCOUNT

  // IRTCClient
  HRESULT Initialize() override { return InitializeEx(0); }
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

  // ---- used by sessions, events and the wave player ----
  LinphoneCore* core() const { return lc_; }
  // True only while a core exists and Shutdown has not marked the client shut down. A core that is
  // still present during shutdown therefore does not count as running.
  bool running() const { return lc_ != nullptr && !shutDown_; }
  const LinphoneEngineOptions& options() const { return options_; }
  IMessageLoop& loop() { return loop_; }
  void Emit(RTC_EVENT type, ComPtr<IUnknown> event);
  void EmitSessionState(Session* s, const SessionStateReport& r);
  LinphoneCallParams* NewCallParams(LinphoneCall* forCall);
  // Puts the session into sessions_ under its call, so its reference there keeps it alive even
  // after the application releases its own reference.
  void Adopt(Session* s);  // keeps the session while its call lives
  HRESULT StartReferredCall(Session* s, const std::string& cookie, LinphoneCallParams* params);
  HRESULT AcceptRefer(const std::string& cookie);
  HRESULT RejectRefer(const std::string& cookie);
  void KickPending(Session* s);
  int SipPort() const;
  const ClientLink& link() const { return link_; }
  // Local sound players on the engine's output: an id, 0 when it cannot play.
  int StartPlayer(const std::string& path, bool ringer);
  void StopPlayer(int id);
  bool PlayerActive(int id) const;

 private:
  class ConnectionPoint;
  class VideoWindow;
  struct PendingRefer {
    LinphoneCall* call = nullptr;  // the call that received the REFER (referenced)
  };

  // liblinphone callbacks (user data: the client)
  static void OnCallState(LinphoneCore* lc, LinphoneCall* call, LinphoneCallState state, const char* msg);
  static void OnTransferState(LinphoneCore* lc, LinphoneCall* call, LinphoneCallState state);
  static void OnInfo(LinphoneCore* lc, LinphoneCall* call, const LinphoneInfoMessage* msg);
  static void OnEcResult(LinphoneCore* lc, LinphoneEcCalibratorStatus status, int delayMs);
  static void OnRegistration(LinphoneAccount* account, LinphoneRegistrationState state, const char* msg);

  void HandleCallState(LinphoneCall* call, LinphoneCallState state);
  void HandleReferred(Session* s, LinphoneCall* call);
  void UpdateMedia(Session* s, LinphoneCallState state);
  void Pump();
  void Meter();
  void UpdateMeterTimer();
  void Flush();
  void ScheduleFlush();
  void FinishCleanupIfDone();
  void RemoveAccount(Profile* p);
  std::string SoundPath(const char* file) const;
  bool SetupAudioDevices();
  void ApplyVolume(RTC_AUDIO_DEVICE device);
  // Returns a new owning reference to this client, taken through the IRTCClient2 base.
  ComPtr<IRTCClient> Self() { return ComPtr<IRTCClient>(static_cast<IRTCClient2*>(this)); }

  IMessageLoop& loop_;
  LinphoneEngineOptions options_;
  // The box whose pointer is this client. It is handed to sessions through link() and shared by
  // every holder, so emptying it cuts them all off at once.
  ClientLink link_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  uint32_t pumpTimer_ = 0, meterTimer_ = 0;
  LinphoneCore* lc_ = nullptr;
  LinphoneCoreCbs* cbs_ = nullptr;
  std::string tmpDir_;
  bool initialized_ = false, shutDown_ = false;
  bool preparing_ = false, cleanupDone_ = false;
  bool nullAudio_ = false;
  bool calibrating_ = false;
  ComPtr<ConnectionPoint> cp_;
  // Each entry pairs an event with its type, kept in the order the events were added. flushing_
  // and flushPosted_ below track the flushing of this queue.
  std::deque<std::pair<RTC_EVENT, ComPtr<IUnknown>>> queue_;
  bool flushing_ = false, flushPosted_ = false;
  // Keyed by the raw LinphoneCall pointer. Each entry holds a counted reference, so a session
  // stays alive for as long as it is mapped here.
  std::map<LinphoneCall*, ComPtr<Session>> sessions_;
  std::vector<ComPtr<Profile>> profiles_;  // enabled ones
  // Maps a refer cookie string to the call that received the REFER. The entry's call pointer is
  // held with a reference.
  std::map<std::string, PendingRefer> refers_;
  // Counter for refer cookies, starting at 1.
  uint64_t nextRefer_ = 1;
  int32_t eventFilter_ = RTCEF_ALL;
  int32_t preferredMedia_ = RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE;
  // Holds two volume slots and two mute flags, all starting at kVolumeUnity and unmuted.
  int32_t volume_[2] = {kVolumeUnity, kVolumeUnity};
  bool muted_[2] = {false, false};
  // Starts empty; an answer mode is only recorded here by put_AnswerMode.
  std::map<RTC_SESSION_TYPE, RTC_ANSWER_MODE> answerModes_;
  int32_t listenMode_ = RTCLM_BOTH;
  bool presenceEnabled_ = false;
  std::string presenceStorage_;
  std::string clientName_ = "QEN-SIP", clientVersion_;
  // One player id per ring slot. A value of 0 matches what StartPlayer returns when it cannot
  // play, so it means no ring player is running in that slot.
  int ring_[3] = {0, 0, 0};
  // Maps each player id to its liblinphone player. nextPlayer_ starts at 1, which is above the 0
  // that StartPlayer reserves for "cannot play".
  std::map<int, LinphonePlayer*> players_;
  int nextPlayer_ = 1;
  ComPtr<VideoWindow> video_[2];
  int32_t lastQuality_ = -1;
  int cleanupTicks_ = 0;
};

// Every client an engine factory made, newest last (links only: a client is
// kept alive by its host, not by this list).
struct ClientRegistry {
  std::vector<ClientLink> links;
  Client* Newest() const;  // the newest client still running, or null
};

// Every client this factory creates is built from the options given to the factory's constructor.
class EngineFactory final : public IEngineFactory {
 public:
  explicit EngineFactory(LinphoneEngineOptions o) : options_(std::move(o)) {}
  HRESULT CreateClient(IMessageLoop& loop, IRTCClient2** client) override;
  const std::shared_ptr<ClientRegistry>& clients() const { return clients_; }

 private:
  LinphoneEngineOptions options_;
  // Kept behind a shared pointer so that anyone holding clients() can keep using the registry
  // after the factory itself is destroyed.
  std::shared_ptr<ClientRegistry> clients_ = std::make_shared<ClientRegistry>();
};

}  // namespace qen::lin
