// The SIP and media engine as the control sees it: COM-style interfaces, enums,
// event objects and result codes. Backends: rtc/fake (tests), rtc/linphone (real).
#pragma once
#include <cstdint>

#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/variant.h"

// ---- result codes ----------------------------------------------------------
constexpr HRESULT RTC_E_STATUS_INFO_NOT_AVAILABLE = MakeHr(0x80EE0058);  // no status text / name
constexpr HRESULT RTC_E_INVALID_SESSION_STATE = MakeHr(0x80EE002A);
constexpr HRESULT RTC_E_MEDIA_CONTROLLER_STATE = MakeHr(0x80EE001F);  // media busy (tuning)
constexpr HRESULT RTC_E_NOT_PRESENCE_PROFILE = MakeHr(0x80EE0061);
constexpr HRESULT RTC_E_NO_PROFILE = MakeHr(0x80EE003C);
constexpr HRESULT RTC_E_INVALID_SIP_URL = MakeHr(0x80EE0005);
constexpr HRESULT RTC_E_PORT_MAPPING_FAILED = MakeHr(0x80EE0062);
constexpr HRESULT RTC_E_STATUS_CLIENT_NOT_FOUND = MakeHr(0x80EF01E0);

constexpr int32_t RTCCLIENT_VERSION_2 = 0x10002;

// ---- enums -----------------------------------------------------------------
enum RTC_EVENT : int32_t {
  // The type argument of IRTCEventNotification::Event. The harness maps several values to the
  // interface it queries, such as RTCE_SESSION_STATE_CHANGE to IRTCSessionStateChangeEvent and
  // RTCE_PROFILE to IRTCProfileEvent2, and keeps only the type for the rest.
  RTCE_CLIENT = 0,
  RTCE_REGISTRATION_STATE_CHANGE = 1,
  RTCE_SESSION_STATE_CHANGE = 2,
  RTCE_SESSION_OPERATION_COMPLETE = 3,
  RTCE_PARTICIPANT_STATE_CHANGE = 4,
  RTCE_MEDIA = 5,
  RTCE_INTENSITY = 6,
  RTCE_MESSAGING = 7,
  RTCE_BUDDY = 8,
  RTCE_WATCHER = 9,
  RTCE_PROFILE = 10,
  RTCE_USERSEARCH = 11,
  RTCE_INFO = 12,
  RTCE_GROUP = 13,
  RTCE_MEDIA_REQUEST = 14,
  RTCE_ROAMING = 15,
  RTCE_PRESENCE_PROPERTY = 16,
  RTCE_BUDDY2 = 17,
  RTCE_WATCHER2 = 18,
  RTCE_SESSION_REFER_STATUS = 19,
  RTCE_SESSION_REFERRED = 20,
  RTCE_REINVITE = 21,
  RTCE_PRESENCE_DATA = 22,
  RTCE_PRESENCE_STATUS = 23,
  RTCE_MEDIA_REQUEST_OFFER = 24,
};

// Returned by IRTCClientEvent::get_EventType; the harness keeps it in Recorded::state, which holds
// values of several enums and so means something only together with the event type.
enum RTC_CLIENT_EVENT_TYPE : int32_t {
  RTCCET_VOLUME_CHANGE = 0,
  RTCCET_DEVICE_CHANGE = 1,
  RTCCET_NETWORK_QUALITY_CHANGE = 2,
  RTCCET_ASYNC_CLEANUP_DONE = 3,
};

// Reported by registration state events; the harness's Register waits until a recorded one carries
// RTCRS_REGISTERED (2).
enum RTC_REGISTRATION_STATE : int32_t {
  RTCRS_NOT_REGISTERED = 0,
  RTCRS_REGISTERING = 1,
  RTCRS_REGISTERED = 2,
  RTCRS_REJECTED = 3,
  RTCRS_UNREGISTERING = 4,
  RTCRS_ERROR = 5,
  RTCRS_LOGGED_OFF = 6,
  RTCRS_LOCAL_PA_LOGGED_OFF = 7,
  RTCRS_REMOTE_PA_LOGGED_OFF = 8,
};

// Read through IRTCSession::get_State and session state events; the harness treats a new
// RTCSS_INCOMING event as an offered session.
enum RTC_SESSION_STATE : int32_t {
  RTCSS_IDLE = 0,
  RTCSS_INCOMING = 1,
  RTCSS_ANSWERING = 2,
  RTCSS_INPROGRESS = 3,
  RTCSS_CONNECTED = 4,
  RTCSS_DISCONNECTED = 5,
  RTCSS_HOLD = 6,
  RTCSS_REFER = 7,
};

// The harness opens outgoing calls as RTCST_PC_TO_PC; put_AnswerMode takes a session type, so each
// type can have its own answer mode.
enum RTC_SESSION_TYPE : int32_t {
  RTCST_PC_TO_PC = 0,
  RTCST_PC_TO_PHONE = 1,
  RTCST_PHONE_TO_PHONE = 2,
  RTCST_IM = 3,
  RTCST_MULTIPARTY_IM = 4,
  RTCST_APPLICATION = 5,
};

// Set per session type through IRTCClient2::put_AnswerMode.
enum RTC_ANSWER_MODE : int32_t { RTCAM_OFFER_SESSION_EVENT = 0, RTCAM_AUTOMATICALLY_ACCEPT = 1,
                                 RTCAM_AUTOMATICALLY_REJECT = 2, RTCAM_NOT_SUPPORTED = 3 };

// Argument of IRTCSession::Terminate. RTC_LISTEN_TRANSPORT uses the same RTCTR_ prefix, and both
// enums are unscoped, so their enumerators share one scope: a new name in either must not repeat
// one from the other, and RTCTR_DND and RTCTR_UDP (both 1) convert alike to an int32_t.
enum RTC_TERMINATE_REASON : int32_t {
  RTCTR_NORMAL = 0,
  RTCTR_DND = 1,
  RTCTR_BUSY = 2,
  RTCTR_REJECT = 3,
  RTCTR_TIMEOUT = 4,
  RTCTR_SHUTDOWN = 5,
  RTCTR_INSUFFICIENT_SECURITY_LEVEL = 6,
  RTCTR_NOT_SUPPORTED = 7,
};

// Transports for put_AllowedPorts and GetProfile.
enum RTC_LISTEN_TRANSPORT : int32_t { RTCTR_UDP = 1, RTCTR_TCP = 2, RTCTR_TLS = 4 };
// Paired with a transport in put_AllowedPorts. The transports above are distinct bits (1, 2, 4),
// so an int32_t transport can carry a combination such as RTCTR_UDP | RTCTR_TCP = 3, while these
// listen modes are plain values.
enum RTC_LISTEN_MODE : int32_t { RTCLM_NONE = 0, RTCLM_DYNAMIC = 1, RTCLM_BOTH = 2 };

// RTCAD_ picks the direction for volume and mute calls and is also an intensity event's direction;
// RTCVD_ picks which window get_IVideoWindow returns.
enum RTC_AUDIO_DEVICE : int32_t { RTCAD_SPEAKER = 0, RTCAD_MICROPHONE = 1 };
enum RTC_VIDEO_DEVICE : int32_t { RTCVD_RECEIVE = 0, RTCVD_PREVIEW = 1 };
enum RTC_RING_TYPE : int32_t { RTCRT_PHONE = 0, RTCRT_MESSAGE = 1, RTCRT_RINGBACK = 2 };

// Digits 0 to 9 take the implicit values 0 to 9, so a key c in '0'..'9' maps to RTC_DTMF(c - '0'),
// for example '7' gives 7, RTC_DTMF_7; the other keys, from 10 up, need their own mapping.
enum RTC_DTMF : int32_t {
  RTC_DTMF_0 = 0, RTC_DTMF_1, RTC_DTMF_2, RTC_DTMF_3, RTC_DTMF_4, RTC_DTMF_5, RTC_DTMF_6,
  RTC_DTMF_7, RTC_DTMF_8, RTC_DTMF_9, RTC_DTMF_STAR = 10, RTC_DTMF_POUND = 11,
  RTC_DTMF_A = 12, RTC_DTMF_B = 13, RTC_DTMF_C = 14, RTC_DTMF_D = 15, RTC_DTMF_FLASH = 16,
};

// Media type bits.
constexpr int32_t RTCMT_AUDIO_SEND = 1;
// Each media type is its own bit, so masks combine with |: audio both ways is 1 | 2 = 3 and all
// five bits give 31. SetPreferredMediaTypes, get_MediaCapabilities, get_ActiveMedia and the media
// request event pass such masks, and the harness stores a media event's mask in Recorded::media.
constexpr int32_t RTCMT_AUDIO_RECEIVE = 2;
constexpr int32_t RTCMT_VIDEO_SEND = 4;
constexpr int32_t RTCMT_VIDEO_RECEIVE = 8;
constexpr int32_t RTCMT_T120_SENDRECV = 16;

// Returned by IRTCMediaEvent::get_EventType, which the harness records as Recorded::state;
// get_EventReason supplies the RTCMER_ value.
enum RTC_MEDIA_EVENT_TYPE : int32_t { RTCMET_STOPPED = 0, RTCMET_STARTED = 1, RTCMET_FAILED = 2 };
enum RTC_MEDIA_EVENT_REASON : int32_t { RTCMER_NORMAL = 0, RTCMER_HOLD = 1, RTCMER_TIMEOUT = 2,
                                        RTCMER_BAD_DEVICE = 3 };

// Reported by participant state events; the harness finds the owning session through
// IRTCParticipant::get_Session.
enum RTC_PARTICIPANT_STATE : int32_t {
  RTCPS_IDLE = 0, RTCPS_PENDING = 1, RTCPS_INCOMING = 2, RTCPS_ANSWERING = 3, RTCPS_INPROGRESS = 4,
  RTCPS_ALERTING = 5, RTCPS_CONNECTED = 6, RTCPS_DISCONNECTING = 7, RTCPS_DISCONNECTED = 8,
};

// Returned by IRTCProfileEvent2::get_EventType; RequestProfile in the harness accepts any new
// profile event without checking it.
enum RTC_PROFILE_EVENT_TYPE : int32_t { RTCPFET_PROFILE_GET = 0, RTCPFET_PROFILE_UPDATE = 1 };

enum RTC_SESSION_REFER_STATUS : int32_t {
  RTCSRS_REFERRING = 0, RTCSRS_ACCEPTED = 1, RTCSRS_ERROR = 2, RTCSRS_REJECTED = 3,
  RTCSRS_DROPPED = 4, RTCSRS_DONE = 5,
};

// Registration flags (EnableProfileEx) and allowed authentication.
constexpr int32_t RTCRF_REGISTER_ALL = 15;
constexpr int32_t RTCAU_DIGEST = 2;
// The harness's Call passes this as the CreateSession flags; RTCRF_REGISTER_ALL above is the
// registerFlags its Register passes to EnableProfileEx.
constexpr int32_t RTCCS_FAIL_ON_REDIRECT = 2;
// The filter mask the harness sets with put_EventFilter after InitializeEx and before advising its
// sink.
constexpr int32_t RTCEF_ALL = 0x1FFFFFF;

// ---- interfaces ------------------------------------------------------------
struct IRTCClient;
// Forward declarations let CreateSession and the session and participant getters name types that
// are defined further down.
struct IRTCSession;
struct IRTCProfile;
struct IRTCParticipant;

// Advise returns a cookie that Unadvise later takes; the harness advises its recording sink,
// passed as IRTCEventNotification, on the point found for that IID.
struct IConnectionPoint : IUnknown {
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};

// The harness reaches this by QueryInterface on a client and looks points up by interface IID.
struct IConnectionPointContainer : IUnknown {
  virtual HRESULT FindConnectionPoint(IID iid, IConnectionPoint** cp) = 0;
};

// Returned by IRTCClient::get_IVideoWindow for one RTC_VIDEO_DEVICE.
struct IVideoWindow : IUnknown {
  virtual HRESULT put_WindowStyle(int32_t style) = 0;
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
  virtual HRESULT put_Visible(int32_t visible) = 0;
};

// On a new client the harness calls InitializeEx, then put_EventFilter, then Advise on its
// connection point; at teardown it clears its handler before Shutdown.
struct IRTCClient : IUnknown {
  virtual HRESULT Initialize() = 0;
  virtual HRESULT Shutdown() = 0;
  virtual HRESULT PrepareForShutdown() = 0;
  virtual HRESULT put_EventFilter(int32_t filter) = 0;
  virtual HRESULT SetPreferredMediaTypes(int32_t mediaTypes, VARIANT_BOOL persistent) = 0;
  virtual HRESULT get_MediaCapabilities(int32_t* mediaTypes) = 0;
  virtual HRESULT get_ActiveMedia(int32_t* mediaTypes) = 0;
  // The harness passes an empty local URI, a null profile and RTCCS_FAIL_ON_REDIRECT as flags for
  // outgoing calls.
  virtual HRESULT CreateSession(RTC_SESSION_TYPE type, const BStr& localPhoneURI, IRTCProfile* profile,
                                int32_t flags, IRTCSession** session) = 0;
  virtual HRESULT put_ListenForIncomingSessions(int32_t mode) = 0;
  virtual HRESULT get_Volume(RTC_AUDIO_DEVICE device, int32_t* volume) = 0;
  virtual HRESULT put_Volume(RTC_AUDIO_DEVICE device, int32_t volume) = 0;
  virtual HRESULT get_AudioMuted(RTC_AUDIO_DEVICE device, VARIANT_BOOL* muted) = 0;
  virtual HRESULT put_AudioMuted(RTC_AUDIO_DEVICE device, VARIANT_BOOL muted) = 0;
  virtual HRESULT get_IVideoWindow(RTC_VIDEO_DEVICE device, IVideoWindow** window) = 0;
  virtual HRESULT PlayRing(RTC_RING_TYPE type, VARIANT_BOOL play) = 0;
  virtual HRESULT SendDTMF(RTC_DTMF dtmf) = 0;
  virtual HRESULT InvokeTuningWizard(OAHWND parent) = 0;
  virtual HRESULT get_NetworkQuality(int32_t* quality) = 0;
  virtual HRESULT get_LocalUserName(BStr* name) = 0;
  virtual HRESULT put_ClientName(const BStr& name) = 0;
  virtual HRESULT put_ClientCurVer(const BStr& version) = 0;
};

// Engine factories hand out this interface, and the harness initialises it with InitializeEx(0)
// rather than Initialize.
struct IRTCClient2 : IRTCClient {
  virtual HRESULT InitializeEx(int32_t flags) = 0;
  virtual HRESULT get_Version(int32_t* version) = 0;
  virtual HRESULT put_MaxBitrate(int32_t bitrate) = 0;
  virtual HRESULT put_TemporalSpatialTradeOff(int32_t value) = 0;
  virtual HRESULT put_AllowedPorts(int32_t transport, int32_t listenMode) = 0;
  virtual HRESULT put_AnswerMode(RTC_SESSION_TYPE type, RTC_ANSWER_MODE mode) = 0;
};

// RequestProfile in the harness passes cookie 0, runs the loop until a new RTCE_PROFILE event
// arrives, and reads the profile from that event.
struct IRTCClientProvisioning : IUnknown {
  // GetProfile answers later with one profile event carrying the cookie.
  virtual HRESULT GetProfile(const BStr& userAccount, const BStr& userPassword, const BStr& userURI,
                             const BStr& server, int32_t transport, intptr_t cookie) = 0;
};

// The harness passes EnableProfileEx a profile taken from a profile event and then waits for
// RTCRS_REGISTERED.
struct IRTCClientProvisioning2 : IRTCClientProvisioning {
  virtual HRESULT EnableProfileEx(IRTCProfile* profile, int32_t registerFlags, int32_t roamingFlags) = 0;
  virtual HRESULT DisableProfile(IRTCProfile* profile) = 0;
};

struct IRTCClientPresence : IUnknown {
  virtual HRESULT DisablePresence() = 0;
};

struct IRTCClientPresence2 : IRTCClientPresence {
  virtual HRESULT EnablePresenceEx(IRTCProfile* profile, const Variant& storage, int32_t flags) = 0;
};

struct IRTCProfile : IUnknown {
  virtual HRESULT get_UserAccount(BStr* account) = 0;
  virtual HRESULT get_UserURI(BStr* uri) = 0;
};

// The harness converts the IRTCProfile from a profile event to this interface by QueryInterface; a
// profile without it yields a null result.
struct IRTCProfile2 : IRTCProfile {
  virtual HRESULT put_AllowedAuth(int32_t auth) = 0;
  virtual HRESULT get_AllowedAuth(int32_t* auth) = 0;
};

// The participants array must hold count pointers, and fetched receives how many were filled.
struct IRTCEnumParticipants : IUnknown {
  // S_FALSE when fewer than asked were returned.
  virtual HRESULT Next(ULONG count, IRTCParticipant** participants, ULONG* fetched) = 0;
};

// The harness's Call uses AddParticipant right after CreateSession, and its StateOf reads
// get_State.
struct IRTCSession : IUnknown {
  virtual HRESULT get_Client(IRTCClient** client) = 0;
  virtual HRESULT get_State(RTC_SESSION_STATE* state) = 0;
  virtual HRESULT get_Type(RTC_SESSION_TYPE* type) = 0;
  virtual HRESULT Answer() = 0;
  virtual HRESULT Terminate(RTC_TERMINATE_REASON reason) = 0;
  virtual HRESULT AddParticipant(const BStr& uri, const BStr& name, IRTCParticipant** participant) = 0;
  virtual HRESULT EnumerateParticipants(IRTCEnumParticipants** participants) = 0;
};

struct IRTCSessionCallControl : IUnknown {
  virtual HRESULT Hold(intptr_t cookie) = 0;
  virtual HRESULT UnHold(intptr_t cookie) = 0;
  virtual HRESULT Forward(const BStr& uri) = 0;
  virtual HRESULT Refer(const BStr& uri, const BStr& referCookie) = 0;
  virtual HRESULT get_IsReferred(VARIANT_BOOL* referred) = 0;
  virtual HRESULT get_ReferredByURI(BStr* uri) = 0;
  virtual HRESULT put_ReferredByURI(const BStr& uri) = 0;
  virtual HRESULT get_ReferCookie(BStr* cookie) = 0;
  virtual HRESULT put_ReferCookie(const BStr& cookie) = 0;
};

// get_Session leads from a participant back to its session; the harness uses it to attribute
// participant events.
struct IRTCParticipant : IUnknown {
  virtual HRESULT get_UserURI(BStr* uri) = 0;
  virtual HRESULT get_Name(BStr* name) = 0;
  virtual HRESULT get_State(RTC_PARTICIPANT_STATE* state) = 0;
  virtual HRESULT get_Session(IRTCSession** session) = 0;
};

// The sink the engine calls for every event; the event object answers
// QueryInterface for its specific event interface.
struct IRTCEventNotification : IUnknown {
  virtual HRESULT Event(RTC_EVENT type, IUnknown* event) = 0;
};

// Client events carry their client, so a recorded copy keeps that client alive until the history
// is cleared.
struct IRTCClientEvent : IUnknown {
  virtual HRESULT get_EventType(RTC_CLIENT_EVENT_TYPE* type) = 0;
  virtual HRESULT get_Client(IRTCClient** client) = 0;
};

struct IRTCRegistrationStateChangeEvent : IUnknown {
  virtual HRESULT get_Profile(IRTCProfile** profile) = 0;
  virtual HRESULT get_State(RTC_REGISTRATION_STATE* state) = 0;
  virtual HRESULT get_StatusCode(int32_t* code) = 0;
  virtual HRESULT get_StatusText(BStr* text) = 0;
};

struct IRTCSessionStateChangeEvent : IUnknown {
  virtual HRESULT get_Session(IRTCSession** session) = 0;
  virtual HRESULT get_State(RTC_SESSION_STATE* state) = 0;
  virtual HRESULT get_StatusCode(int32_t* code) = 0;
  virtual HRESULT get_StatusText(BStr* text) = 0;
};

struct IRTCParticipantStateChangeEvent : IUnknown {
  virtual HRESULT get_Participant(IRTCParticipant** participant) = 0;
  virtual HRESULT get_State(RTC_PARTICIPANT_STATE* state) = 0;
  virtual HRESULT get_StatusCode(int32_t* code) = 0;
};

struct IRTCMediaEvent : IUnknown {
  virtual HRESULT get_MediaType(int32_t* mediaType) = 0;
  virtual HRESULT get_EventType(RTC_MEDIA_EVENT_TYPE* type) = 0;
  virtual HRESULT get_EventReason(RTC_MEDIA_EVENT_REASON* reason) = 0;
};

// The harness stores get_Level in Recorded::media and the two bounds in min and max.
struct IRTCIntensityEvent : IUnknown {
  virtual HRESULT get_Level(int32_t* level) = 0;
  virtual HRESULT get_Min(int32_t* min) = 0;
  virtual HRESULT get_Max(int32_t* max) = 0;
  virtual HRESULT get_Direction(RTC_AUDIO_DEVICE* direction) = 0;
};

// get_Cookie returns what GetProfile was given, so a caller with several requests in flight can
// tell the answers apart.
struct IRTCProfileEvent : IUnknown {
  virtual HRESULT get_Profile(IRTCProfile** profile) = 0;
  virtual HRESULT get_Cookie(intptr_t* cookie) = 0;
  virtual HRESULT get_StatusCode(int32_t* code) = 0;
};

struct IRTCProfileEvent2 : IRTCProfileEvent {
  virtual HRESULT get_EventType(RTC_PROFILE_EVENT_TYPE* type) = 0;
};

struct IRTCInfoEvent : IUnknown {
  virtual HRESULT get_Session(IRTCSession** session) = 0;
  virtual HRESULT get_Participant(IRTCParticipant** participant) = 0;
  virtual HRESULT get_Info(BStr* info) = 0;
  virtual HRESULT get_InfoHeader(BStr* header) = 0;
};

// Proposed and current media are RTCMT_ masks, and Accept takes one, for example RTCMT_AUDIO_SEND
// | RTCMT_AUDIO_RECEIVE = 3.
struct IRTCMediaRequestEvent : IUnknown {
  virtual HRESULT get_Session(IRTCSession** session) = 0;
  virtual HRESULT get_ProposedMedia(int32_t* mediaTypes) = 0;
  virtual HRESULT get_CurrentMedia(int32_t* mediaTypes) = 0;
  virtual HRESULT Accept(int32_t mediaTypes) = 0;
  virtual HRESULT Reject() = 0;
};

struct IRTCSessionReferStatusEvent : IUnknown {
  virtual HRESULT get_Session(IRTCSession** session) = 0;
  virtual HRESULT get_ReferStatus(RTC_SESSION_REFER_STATUS* status) = 0;
  virtual HRESULT get_StatusCode(int32_t* code) = 0;
  virtual HRESULT get_StatusText(BStr* text) = 0;
};

// The harness records get_ReferToURI as Recorded::text, or nullopt when the getter fails.
struct IRTCSessionReferredEvent : IUnknown {
  virtual HRESULT get_Session(IRTCSession** session) = 0;
  virtual HRESULT get_ReferredByURI(BStr* uri) = 0;
  virtual HRESULT get_ReferToURI(BStr* uri) = 0;
  virtual HRESULT get_ReferCookie(BStr* cookie) = 0;
  virtual HRESULT Accept() = 0;
  virtual HRESULT Reject() = 0;
  virtual HRESULT SetReferredSessionState(RTC_SESSION_STATE state) = 0;
};

// The harness uses IID::IRTCEventNotification, declared here, both in its sink's QueryInterface
// and for FindConnectionPoint.
QEN_DECLARE_IID(IConnectionPointContainer);
QEN_DECLARE_IID(IConnectionPoint);
QEN_DECLARE_IID(IVideoWindow);
QEN_DECLARE_IID(IRTCClient);
QEN_DECLARE_IID(IRTCClient2);
QEN_DECLARE_IID(IRTCClientProvisioning);
QEN_DECLARE_IID(IRTCClientProvisioning2);
QEN_DECLARE_IID(IRTCClientPresence);
QEN_DECLARE_IID(IRTCClientPresence2);
QEN_DECLARE_IID(IRTCProfile);
QEN_DECLARE_IID(IRTCProfile2);
QEN_DECLARE_IID(IRTCEnumParticipants);
QEN_DECLARE_IID(IRTCSession);
QEN_DECLARE_IID(IRTCSessionCallControl);
QEN_DECLARE_IID(IRTCParticipant);
QEN_DECLARE_IID(IRTCEventNotification);
QEN_DECLARE_IID(IRTCClientEvent);
QEN_DECLARE_IID(IRTCRegistrationStateChangeEvent);
QEN_DECLARE_IID(IRTCSessionStateChangeEvent);
QEN_DECLARE_IID(IRTCParticipantStateChangeEvent);
QEN_DECLARE_IID(IRTCMediaEvent);
QEN_DECLARE_IID(IRTCIntensityEvent);
QEN_DECLARE_IID(IRTCProfileEvent);
QEN_DECLARE_IID(IRTCProfileEvent2);
QEN_DECLARE_IID(IRTCInfoEvent);
QEN_DECLARE_IID(IRTCMediaRequestEvent);
QEN_DECLARE_IID(IRTCSessionReferStatusEvent);
QEN_DECLARE_IID(IRTCSessionReferredEvent);

namespace qen {
// Only forward-declared, because CreateClient takes it by reference.
class IMessageLoop;

// How the control obtains an engine client (the stand-in for creating CLSID_RTCClient).
// The engine delivers every event on the loop's thread.
class IEngineFactory {
 public:
  virtual ~IEngineFactory() = default;
  // The harness makes a fresh factory for each client and passes the fixture's single loop, so all
  // its endpoints deliver events on the thread running Eventually.
  virtual HRESULT CreateClient(IMessageLoop& loop, IRTCClient2** client) = 0;
};
}  // namespace qen
