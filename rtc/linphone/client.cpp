/*
 * Wraps a liblinphone core in an RTC-style COM client: InitializeEx builds the core from an
 * in-memory configuration rooted in a private temporary directory, then a message-loop timer
 * drives it with linphone_core_iterate. Library callbacks find the Client through the core's
 * callback user data and turn call, transfer, INFO, registration and calibration changes into
 * event objects. Emit queues those events and Flush hands them to the sinks advised on the
 * connection point, filtered by the event mask. Sessions are kept by LinphoneCall and profiles
 * hold their account, callbacks and auth info, while holds, resumes and REFERs wait in the session
 * until the pump finds the dialog stable. Shutdown releases all of it, and the shared ClientLink
 * lets windows and events find out that their client is gone.
 */
#include "rtc/linphone/client.h"

#include <linphone/core_utils.h>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "rtc/linphone/events.h"
#include "rtc/linphone/null_sound_card.h"

namespace qen::lin {

// Declared outside the anonymous namespace so that the option reader in namespace qen can call it
// as lin::Env.
std::string Env(const char* name);

namespace {

// Each pump tick iterates the core, counts down the INFO settle ticks and the clean-up ticks, and
// flushes events, so 300 clean-up ticks make about 3 s and 100 INFO ticks about 1 s.
constexpr uint32_t kPumpPeriodMs = 10;
// Intensity events come four times a second, and only while some session has active media.
constexpr uint32_t kMeterPeriodMs = 250;
// Longest wait for calls to end and registrations to clear before the
// clean-up is declared done anyway (in pump ticks).
constexpr int kCleanupTicks = 300;

// How long a DTMF INFO is taken to be unanswered before a REFER may follow (pump ticks).
constexpr int kInfoSettleTicks = 100;

// One counter for the whole process: each client takes two consecutive ids, the pump timer and
// then the meter timer. The counter is atomic, so clients built on different threads still get
// distinct ids.
std::atomic<uint32_t> gNextTimerId{40001};

}  // namespace

// An unset variable and an empty one both give an empty string, and callers treat the two the same
// way.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

namespace {


// These are the states in which a re-INVITE or a REFER may go out on the dialog. KickPending waits
// for one of them before it sends anything, and HandleCallState kicks pending work when one is
// entered.
bool IsStableForRequests(LinphoneCallState s) {
  return s == LinphoneCallStateStreamsRunning || s == LinphoneCallStatePaused || s == LinphoneCallStatePausedByRemote;
}

// Sound hardware or a sound server the process can reach.
bool HaveSoundOutput() {
  // The checks run from cheapest to costliest: an explicit PulseAudio server, the per-user
  // PulseAudio socket under the runtime directory, then the ALSA card list. If /proc/asound/cards
  // cannot be opened, getline yields no lines and the result is false.
  if (!Env("PULSE_SERVER").empty()) return true;
  std::string runtime = Env("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (!runtime.empty() && std::filesystem::exists(runtime + "/pulse/native", ec)) return true;
  std::ifstream cards("/proc/asound/cards");
  std::string line;
  // Matches card header lines, which begin with an index followed by a bracketed name, such as " 0
  // [PCH ...". It skips the indented description lines that follow each header.
  static const std::regex card(R"(^\s*\d+\s+\[)");
  while (std::getline(cards, line))
    if (std::regex_search(line, card)) return true;
  return false;
}

// Serialises the writes made from the logging callback, so that lines from concurrent callers do
// not interleave on stderr.
std::mutex gLogMutex;
void LogToStderr(LinphoneLoggingService*, const char* domain, LinphoneLogLevel, const char* msg) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  std::fprintf(stderr, "[linphone %s] %s\n", domain ? domain : "", msg ? msg : "");
}

// The library's log is process-wide: set it once, by the first client.
void SetupLibraryLog(bool verbose) {
  // Only the verbose flag of the first client to initialise counts, because later calls to
  // call_once do nothing.
  static std::once_flag once;
  std::call_once(once, [verbose] {
    LinphoneLoggingService* log = linphone_logging_service_get();
    if (!verbose) {
      // An empty mask silences the library completely.
      linphone_logging_service_set_log_level_mask(log, 0);
      return;
    }
    // Debug and trace levels stay out of the mask, so even verbose mode prints only messages,
    // warnings, errors and fatal errors.
    linphone_logging_service_set_log_level_mask(log, LinphoneLogLevelWarning | LinphoneLogLevelError |
                                                         LinphoneLogLevelFatal | LinphoneLogLevelMessage);
    LinphoneLoggingServiceCbs* cbs = linphone_factory_create_logging_service_cbs(linphone_factory_get());
    linphone_logging_service_cbs_set_log_message_written(cbs, LogToStderr);
    linphone_logging_service_add_callbacks(log, cbs);
  });
}

// Gives the address without its display name. The library's string is freed here, and a null
// address gives an empty string.
std::string AddressUri(const LinphoneAddress* a) {
  if (!a) return {};
  char* s = linphone_address_as_string_uri_only(a);
  std::string r = s ? s : "";
  bctbx_free(s);
  return r;
}

// Prefers the display name and falls back to the user part, so "Bob" <sip:200@host> gives "Bob"
// and <sip:200@host> gives "200".
std::string AddressName(const LinphoneAddress* a) {
  if (!a) return {};
  const char* dn = linphone_address_get_display_name(a);
  if (dn && *dn) return dn;
  const char* user = linphone_address_get_username(a);  // a caller without a display name shows its number
  return user ? user : "";
}

std::string WithScheme(const std::string& uri) {
  if (uri.rfind("sip:", 0) == 0 || uri.rfind("sips:", 0) == 0) return uri;
  return "sip:" + uri;
}

const char* TransportName(int32_t t) {
  // Any value other than TCP or TLS, including an unknown one, gives "udp". The result feeds the
  // ;transport= parameter of the server address.
  switch (t) {
    case RTCTR_TCP: return "tcp";
    case RTCTR_TLS: return "tls";
    default: return "udp";
  }
}

}  // namespace

// ---- Profile ----------------------------------------------------------------

HRESULT Profile::QueryInterface(IID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The three accepted IIDs all hand out the same IRTCProfile2 pointer.
  if (iid == IID::IUnknown || iid == IID::IRTCProfile || iid == IID::IRTCProfile2) return HandOut<IRTCProfile2>(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}
HRESULT Profile::get_UserAccount(BStr* account) {
  if (!account) return E_POINTER;
  *account = BStr::FromUtf8(account_);
  return S_OK;
}
HRESULT Profile::get_UserURI(BStr* uri) {
  if (!uri) return E_POINTER;
  *uri = BStr::FromUtf8(userUri_);
  return S_OK;
}
HRESULT Profile::put_AllowedAuth(int32_t auth) {
  // Digest is the only scheme this engine speaks.
  if (!(auth & RTCAU_DIGEST)) return E_INVALIDARG;
  // A mask without the digest bit is refused and the earlier value stays. Other bits are stored
  // along with the digest bit.
  allowedAuth_ = auth;
  return S_OK;
}
HRESULT Profile::get_AllowedAuth(int32_t* auth) { return ValueOut(allowedAuth_, auth); }

// ---- connection point and video windows -------------------------------------

class Client::ConnectionPoint final : public IConnectionPoint, RefCounted {
 public:
  // Sinks are kept in the order they were advised, and Deliver calls them in that order.
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IConnectionPoint) return HandOut<IConnectionPoint>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    // A sink that does not implement IRTCEventNotification is refused. Cookies start at 1 and only
    // grow, so an unadvised cookie is never handed out again.
    if (!sink || !cookie) return E_POINTER;
    ComPtr<IRTCEventNotification> n;
    if (FAILED(QueryInterfaceAs<IRTCEventNotification>(sink, n.Put()))) return CONNECT_E_NOCONNECTION;
    *cookie = next_++;
    sinks_.emplace_back(*cookie, n);
    return S_OK;
  }
  // An unknown cookie, or one already removed, gives CONNECT_E_NOCONNECTION.
  HRESULT Unadvise(DWORD cookie) override {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        sinks_.erase(it);
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
  void Deliver(RTC_EVENT type, IUnknown* event) {
    // Iterating over a copy keeps the loop valid when a handler advises or unadvises, and the
    // copied ComPtrs keep each sink alive through its call.
    auto sinks = sinks_;  // a handler may unadvise
    for (auto& [cookie, sink] : sinks) sink->Event(type, event);
  }
  void Clear() { sinks_.clear(); }

 private:
  DWORD next_ = 1;
  std::vector<std::pair<DWORD, ComPtr<IRTCEventNotification>>> sinks_;
};

// The host hands a native window (an X11 window id) that the engine draws into.
class Client::VideoWindow final : public IVideoWindow, RefCounted {
 public:
  // The link lets the window reach its client without owning it. Once the client is destroyed the
  // link holds null, and Apply then fails.
  VideoWindow(ClientLink link, RTC_VIDEO_DEVICE device) : link_(std::move(link)), device_(device) {}
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID::IUnknown || iid == IID::IVideoWindow) return HandOut<IVideoWindow>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  QEN_LIN_REFCOUNT
  HRESULT put_WindowStyle(int32_t style) override {
    style_ = style;
    return S_OK;
  }
  // Each owner change is forwarded to the core at once.
  HRESULT put_Owner(OAHWND owner) override {
    owner_ = owner;
    return Apply();
  }
  HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) override {
    if (width < 0 || height < 0) return E_INVALIDARG;
    rect_[0] = left, rect_[1] = top, rect_[2] = width, rect_[3] = height;
    return S_OK;
  }
  // Any nonzero value counts as visible, and the change is forwarded at once like the owner.
  HRESULT put_Visible(int32_t visible) override {
    visible_ = visible != 0;
    return Apply();
  }

 private:
  // Draws into the owner window only when it is visible and has an owner. Otherwise the core is
  // told to stop drawing with LINPHONE_VIDEO_DISPLAY_NONE. The preview device sets the preview
  // window, and every other device sets the main video window.
  HRESULT Apply() {
    Client* c = link_ ? *link_ : nullptr;
    if (!c || !c->running()) return E_UNEXPECTED;
    void* id = (visible_ && owner_) ? reinterpret_cast<void*>(owner_) : LINPHONE_VIDEO_DISPLAY_NONE;
    if (device_ == RTCVD_PREVIEW)
      linphone_core_set_native_preview_window_id(c->core(), id);
    else
      linphone_core_set_native_video_window_id(c->core(), id);
    return S_OK;
  }
  ClientLink link_;
  RTC_VIDEO_DEVICE device_;
  int32_t style_ = 0;
  OAHWND owner_ = 0;
  bool visible_ = false;
  int32_t rect_[4] = {0, 0, 0, 0};
};

// ---- Client -----------------------------------------------------------------

Client::Client(IMessageLoop& loop, LinphoneEngineOptions options)
    : loop_(loop), options_(std::move(options)), link_(std::make_shared<Client*>(this)) {
  // Both timer ids are reserved here, before InitializeEx, so that Shutdown and UpdateMeterTimer
  // always have valid ids to kill or test.
  pumpTimer_ = gNextTimerId.fetch_add(2);
  meterTimer_ = pumpTimer_ + 1;
  cp_ = MakeCom<ConnectionPoint>();
}

Client::~Client() {
  // Shutdown runs first, while the link still points here. The link is nulled after it, so windows
  // and referred-events that outlive the client get E_UNEXPECTED instead of reaching a destroyed
  // object.
  Shutdown();
  *link_ = nullptr;
}

// Version 1 and version 2 of each interface map to the same v2 pointer.
HRESULT Client::QueryInterface(IID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  switch (iid) {
    case IID::IUnknown:
    case IID::IRTCClient:
    case IID::IRTCClient2:
      return HandOut<IRTCClient2>(this, ppv);
    case IID::IRTCClientProvisioning:
    case IID::IRTCClientProvisioning2:
      return HandOut<IRTCClientProvisioning2>(this, ppv);
    case IID::IRTCClientPresence:
    case IID::IRTCClientPresence2:
      return HandOut<IRTCClientPresence2>(this, ppv);
    case IID::IConnectionPointContainer:
      return HandOut<IConnectionPointContainer>(this, ppv);
    default:
      *ppv = nullptr;
      return E_NOINTERFACE;
  }
}

HRESULT Client::FindConnectionPoint(IID iid, IConnectionPoint** cp) {
  if (!cp) return E_POINTER;
  *cp = nullptr;
  // Only the event notification interface has a connection point, and every client has exactly
  // one, created in the constructor.
  if (iid != IID::IRTCEventNotification) return CONNECT_E_NOCONNECTION;
  return CopyOut(cp_, cp);
}

HRESULT Client::get_Version(int32_t* version) { return ValueOut(RTCCLIENT_VERSION_2, version); }

// Repeated calls succeed without doing anything. After Shutdown, including the Shutdown done by a
// failed transport or audio setup below, the client cannot be initialised again.
HRESULT Client::InitializeEx(int32_t) {
  if (shutDown_) return E_UNEXPECTED;
  if (initialized_) return S_OK;
  SetupLibraryLog(options_.libraryLog);

  // Null audio is used when the options ask for it or when no sound output can be found.
  nullAudio_ = options_.nullAudio || !HaveSoundOutput();
  // Without a sound server the PulseAudio client would try to start one and write its files.
  if (nullAudio_ && Env("PULSE_SERVER").empty()) setenv("PULSE_SERVER", "unix:/nonexistent", 0);

  std::string base = Env("TMPDIR");
  if (base.empty()) base = "/tmp";
  // mkdtemp replaces the six X's and creates the directory with owner-only permissions, for
  // example /tmp/qensip-engine-a1B2c3. Shutdown removes the directory again.
  std::string tmpl = base + "/qensip-engine-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return E_FAIL;
  tmpDir_ = buf.data();

  LinphoneFactory* f = linphone_factory_get();
  // Data, configuration and downloads all go to the private directory, so the core leaves nothing
  // in the user's home.
  linphone_factory_set_data_dir(f, tmpDir_.c_str());
  linphone_factory_set_config_dir(f, tmpDir_.c_str());
  linphone_factory_set_download_dir(f, tmpDir_.c_str());

  // The null storage URIs keep the core from opening any database. Ringing and tones are left to
  // the host, echo cancellation is on only with real audio, and inc_timeout is one day in seconds.
  std::string cfg =
      "[storage]\nuri=null\ncall_logs_db_uri=null\nzrtp_secrets_db_uri=null\n"
      "[sound]\ndisable_ringing=1\ntone_indications=0\nechocancellation=" +
      std::string(nullAudio_ ? "0" : "1") +
      "\n[misc]\ntone_indications=0\n"
      "[sip]\ninc_timeout=86400\n";
  // At this point the text is still inside the [sip] section, so the first bind_address applies to
  // SIP and the second, under [rtp], applies to media.
  if (!options_.bindAddress.empty()) {
    cfg += "bind_address=" + options_.bindAddress + "\n";
    cfg += "[rtp]\nbind_address=" + options_.bindAddress + "\n";
  }
  LinphoneConfig* config = linphone_factory_create_config_from_string(f, cfg.c_str());
  if (!config) return E_FAIL;
  // The core is created from the parsed configuration, and our own reference to that configuration
  // is dropped right after.
  lc_ = linphone_factory_create_core_with_config_3(f, config, nullptr);
  linphone_config_unref(config);
  if (!lc_) return E_FAIL;

  cbs_ = linphone_factory_create_core_cbs(f);
  // Every static callback recovers this Client through linphone_core_get_current_callbacks, so
  // this user data is the only route back from the library.
  linphone_core_cbs_set_user_data(cbs_, this);
  linphone_core_cbs_set_call_state_changed(cbs_, &Client::OnCallState);
  linphone_core_cbs_set_transfer_state_changed(cbs_, &Client::OnTransferState);
  linphone_core_cbs_set_info_received(cbs_, &Client::OnInfo);
  linphone_core_cbs_set_ec_calibration_result(cbs_, &Client::OnEcResult);
  linphone_core_add_callbacks(lc_, cbs_);

  // If the core does not start it is released, and initialized_ stays false.
  if (linphone_core_start(lc_) != 0) {
    linphone_core_unref(lc_);
    lc_ = nullptr;
    return E_FAIL;
  }

  LinphoneTransports* t = linphone_factory_create_transports(f);
  // A port of 0 or below lets the library pick a random one. UDP and TCP share the chosen number,
  // and SipPort reports the UDP port that is really used.
  int port = options_.sipPort > 0 ? options_.sipPort : LC_SIP_TRANSPORT_RANDOM;
  linphone_transports_set_udp_port(t, port);
  linphone_transports_set_tcp_port(t, port);
  linphone_transports_set_tls_port(t, LC_SIP_TRANSPORT_DONTBIND);  // TLS out, no listener
  int rc = linphone_core_set_transports(lc_, t);
  linphone_transports_unref(t);
  // After this Shutdown the client is marked shut down, so the host must create a new one to try
  // again.
  if (rc != 0) {
    Shutdown();
    return RTC_E_PORT_MAPPING_FAILED;
  }

  // The control rings and decides on unanswered calls itself.
  linphone_core_set_inc_timeout(lc_, 86400);
  linphone_core_set_ring(lc_, nullptr);
  linphone_core_set_ringback(lc_, nullptr);
  // Exactly one DTMF method is enabled: RFC 2833 in-band events by default, or SIP INFO when
  // dtmfByInfo is set.
  linphone_core_set_use_rfc2833_for_dtmf(lc_, !options_.dtmfByInfo);
  linphone_core_set_use_info_for_dtmf(lc_, options_.dtmfByInfo);
  if (!SetupAudioDevices()) {
    Shutdown();
    return E_FAIL;
  }
  // Video stays off until SetPreferredMediaTypes turns it on according to the media capabilities.
  linphone_core_enable_video_capture(lc_, FALSE);
  linphone_core_enable_video_display(lc_, FALSE);
  linphone_core_set_user_agent(lc_, clientName_.c_str(), clientVersion_.c_str());
  // Pushes the stored volumes into the core, so that values the host set before initialisation
  // take effect too.
  ApplyVolume(RTCAD_SPEAKER);
  ApplyVolume(RTCAD_MICROPHONE);

  initialized_ = true;
  // The pump is started only after initialized_ is set, which lets Pump's running() check pass
  // from the first tick.
  loop_.SetTimer(pumpTimer_, kPumpPeriodMs, [this](uint32_t) { Pump(); });
  return S_OK;
}

// Registers the null card with the media factory and reloads the device list so the core can see
// it. The card is then selected for capture, playback, ringing and media, and a failure in any one
// of the four makes initialisation fail.
bool Client::SetupAudioDevices() {
  if (!nullAudio_) return true;  // the system's default devices
  RegisterNullSoundCard(linphone_core_get_ms_factory(lc_));
  linphone_core_reload_sound_devices(lc_);
  return linphone_core_set_capture_device(lc_, kNullCardId) == 0 &&
         linphone_core_set_playback_device(lc_, kNullCardId) == 0 &&
         linphone_core_set_ringer_device(lc_, kNullCardId) == 0 &&
         linphone_core_set_media_device(lc_, kNullCardId) == 0;
}


// Gives the UDP port actually bound, which matters when a random port was asked for. Without a
// core it gives 0.
int Client::SipPort() const {
  if (!lc_) return 0;
  LinphoneTransports* t = linphone_core_get_transports_used(lc_);
  int p = linphone_transports_get_udp_port(t);
  linphone_transports_unref(t);
  return p;
}

HRESULT Client::Shutdown() {
  // Shutdown runs only once, whether the destructor, a failed InitializeEx or the host calls it.
  if (shutDown_) return S_OK;
  shutDown_ = true;
  // The timers are killed first, so no pump or meter tick can run against the core while it is
  // being torn down.
  loop_.KillTimer(pumpTimer_);
  loop_.KillTimer(meterTimer_);
  for (auto& [id, p] : players_) {
    linphone_player_close(p);
    linphone_player_unref(p);
  }
  players_.clear();
  // Each pending refer holds a call reference taken in HandleReferred, and that reference is
  // released here.
  for (auto& [cookie, r] : refers_) linphone_call_unref(r.call);
  refers_.clear();
  // The map is moved out first, so sessions_ is already empty while each session unbinds.
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& [call, s] : sessions) s->Unbind();
  for (auto& p : profiles_) {
    // The callbacks are removed before the account is released, so no registration callback can
    // reach a profile that is being emptied.
    if (p->lAccount && p->lCbs) linphone_account_remove_callbacks(p->lAccount, p->lCbs);
    if (p->lCbs) linphone_account_cbs_unref(p->lCbs);
    if (p->lAccount) linphone_account_unref(p->lAccount);
    if (p->lAuth) linphone_auth_info_unref(p->lAuth);
    p->lAccount = nullptr, p->lCbs = nullptr, p->lAuth = nullptr;
  }
  profiles_.clear();
  if (lc_) {
    // The core is stopped and released before its callback table, which it was still using until
    // this point.
    linphone_core_stop(lc_);
    linphone_core_unref(lc_);
    lc_ = nullptr;
  }
  if (cbs_) {
    linphone_core_cbs_unref(cbs_);
    cbs_ = nullptr;
  }
  if (!tmpDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tmpDir_, ec);
    tmpDir_.clear();
  }
  // Emit ignores events once shutDown_ is set, so clearing the queue drops everything that was
  // never delivered.
  queue_.clear();
  return S_OK;
}

HRESULT Client::PrepareForShutdown() {
  // Clean-up is asynchronous: it ends with RTCCET_ASYNC_CLEANUP_DONE, which FinishCleanupIfDone
  // emits. A second call during clean-up returns S_OK without starting again.
  if (!running()) return E_UNEXPECTED;
  if (preparing_) return S_OK;  // the clean-up already under way reports once
  preparing_ = true;
  cleanupDone_ = false;
  cleanupTicks_ = 0;
  // End every call and every registration; the pump reports when they are gone.
  for (auto& [call, s] : sessions_) linphone_call_terminate(call);
  // The loop runs over a copy, because DisableProfile can call RemoveAccount, which erases from
  // profiles_.
  for (auto& p : std::vector<ComPtr<Profile>>(profiles_)) DisableProfile(p.Get());
  // When there are no calls and no accounts, the done event is queued right away.
  FinishCleanupIfDone();
  return S_OK;
}

// Clean-up is done once the core has no calls and no profile holds an account, or after
// kCleanupTicks pump ticks whatever is left. Clearing preparing_ lets CreateSession and
// EnableProfileEx work again.
void Client::FinishCleanupIfDone() {
  if (!preparing_ || cleanupDone_) return;
  bool calls = lc_ && linphone_core_get_calls_nb(lc_) > 0;
  bool regs = false;
  for (auto& p : profiles_) regs = regs || p->lAccount != nullptr;
  if ((calls || regs) && cleanupTicks_ < kCleanupTicks) return;
  cleanupDone_ = true;
  preparing_ = false;
  Emit(RTCE_CLIENT, ComPtr<IUnknown>(MakeCom<ClientEvent>(RTCCET_ASYNC_CLEANUP_DONE, Self()).Get()));
}

HRESULT Client::put_EventFilter(int32_t filter) {
  // The filter has one bit per event type, 1 << type, and Flush tests that bit. Bits outside
  // RTCEF_ALL are refused.
  if (filter & ~RTCEF_ALL) return E_INVALIDARG;
  eventFilter_ = filter;  // one bit per RTC_EVENT
  return S_OK;
}

HRESULT Client::put_MaxBitrate(int32_t bitrate) {
  if (bitrate < 0) return E_INVALIDARG;
  // Converts bits per second to the kbit/s the core expects, so 64000 becomes 64. Before
  // initialisation the value is checked but not kept.
  if (lc_) linphone_core_set_upload_bandwidth(lc_, bitrate / 1000);
  return S_OK;
}
// Only the range 0 to 255 is checked, and nothing is stored.
HRESULT Client::put_TemporalSpatialTradeOff(int32_t value) { return value < 0 || value > 255 ? E_INVALIDARG : S_OK; }

HRESULT Client::put_AllowedPorts(int32_t transport, int32_t listenMode) {
  if (transport != RTCTR_UDP && transport != RTCTR_TCP && transport != RTCTR_TLS) return E_INVALIDARG;
  // Only the arguments are checked, and nothing is stored.
  if (listenMode < RTCLM_NONE || listenMode > RTCLM_BOTH) return E_INVALIDARG;
  // Ports come from the options (QENSIP_SIP_PORT); the well-known 5060 is never claimed.
  return S_OK;
}

HRESULT Client::put_AnswerMode(RTC_SESSION_TYPE type, RTC_ANSWER_MODE mode) {
  if (mode < RTCAM_OFFER_SESSION_EVENT || mode > RTCAM_NOT_SUPPORTED) return E_INVALIDARG;
  // Stored per session type, but HandleCallState reads only the RTCST_PC_TO_PC entry when an
  // incoming call arrives.
  answerModes_[type] = mode;
  return S_OK;
}

HRESULT Client::put_ListenForIncomingSessions(int32_t mode) {
  if (mode < RTCLM_NONE || mode > RTCLM_BOTH) return E_INVALIDARG;
  listenMode_ = mode;
  return S_OK;
}

HRESULT Client::put_ClientName(const BStr& name) {
  // Before initialisation the name is only stored, and InitializeEx applies it. After that the
  // user agent is updated at once.
  clientName_ = name.Utf8();
  if (lc_) linphone_core_set_user_agent(lc_, clientName_.c_str(), clientVersion_.c_str());
  return S_OK;
}
HRESULT Client::put_ClientCurVer(const BStr& version) {
  clientVersion_ = version.Utf8();
  if (lc_) linphone_core_set_user_agent(lc_, clientName_.c_str(), clientVersion_.c_str());
  return S_OK;
}

HRESULT Client::get_LocalUserName(BStr* name) {
  if (!name) return E_POINTER;
  // Takes $USER first, then the password database entry for the real user id. If neither gives a
  // name the result is an empty string.
  std::string user = Env("USER");
  if (user.empty()) {
    if (passwd* pw = getpwuid(getuid())) user = pw->pw_name;
  }
  *name = BStr::FromUtf8(user);
  return S_OK;
}

// ---- media --------------------------------------------------------------------

HRESULT Client::SetPreferredMediaTypes(int32_t mediaTypes, VARIANT_BOOL) {
  // RTCMT_T120_SENDRECV is accepted in the mask as well as the four audio and video bits, and any
  // other bit is refused.
  if (mediaTypes & ~(RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE | RTCMT_VIDEO_SEND | RTCMT_VIDEO_RECEIVE | RTCMT_T120_SENDRECV))
    return E_INVALIDARG;
  preferredMedia_ = mediaTypes;
  if (lc_) {
    int32_t caps = 0;
    // The capabilities are worked out again from the new preference, so capture turns on only when
    // a camera exists as well as being wanted.
    get_MediaCapabilities(&caps);
    linphone_core_enable_video_capture(lc_, (caps & RTCMT_VIDEO_SEND) != 0);
    linphone_core_enable_video_display(lc_, (caps & RTCMT_VIDEO_RECEIVE) != 0);
  }
  return S_OK;
}

HRESULT Client::get_MediaCapabilities(int32_t* mediaTypes) {
  if (!mediaTypes) return E_POINTER;
  if (!running()) return E_UNEXPECTED;
  // Audio in both directions is always offered. Video receive needs the preference and library
  // video support, and video send needs a real camera on top.
  int32_t caps = RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE;
  bool wantVideo = preferredMedia_ & (RTCMT_VIDEO_SEND | RTCMT_VIDEO_RECEIVE);
  if (wantVideo && linphone_core_video_supported(lc_)) {
    if (preferredMedia_ & RTCMT_VIDEO_RECEIVE) caps |= RTCMT_VIDEO_RECEIVE;
    // Sending needs a real camera, not the library's still picture or test pattern.
    bool camera = false;
    bctbx_list_t* devs = linphone_core_get_video_devices_list(lc_);
    for (bctbx_list_t* it = devs; it; it = bctbx_list_next(it)) {
      const char* d = static_cast<const char*>(bctbx_list_get_data(it));
      // These are prefix comparisons of 11 and 4 characters. With "StaticImage" as the only
      // device, a preference of audio plus both video directions gives audio plus
      // RTCMT_VIDEO_RECEIVE, without send.
      if (d && std::strncmp(d, "StaticImage", 11) != 0 && std::strncmp(d, "Mire", 4) != 0) camera = true;
    }
    bctbx_list_free_with_data(devs, bctbx_free);
    if (camera && (preferredMedia_ & RTCMT_VIDEO_SEND)) caps |= RTCMT_VIDEO_SEND;
  }
  *mediaTypes = caps;
  return S_OK;
}

// The result is the union of the media bits of every tracked session, so two calls, one on hold,
// report the media of the other.
HRESULT Client::get_ActiveMedia(int32_t* mediaTypes) {
  if (!mediaTypes) return E_POINTER;
  if (!running()) return E_UNEXPECTED;
  int32_t active = 0;
  for (auto& [call, s] : sessions_) active |= s->activeMedia;
  *mediaTypes = active;
  return S_OK;
}

void Client::ApplyVolume(RTC_AUDIO_DEVICE device) {
  if (!lc_) return;
  // Whatever figure VolumeToGainDb gives is halved before use, so -6 dB reaches the core as -3 dB.
  float db = VolumeToGainDb(volume_[device]);
  // liblinphone applies its gain figure twice over (measured): hand it half.
  if (device == RTCAD_SPEAKER)
    linphone_core_set_playback_gain_db(lc_, db / 2.0f);
  else
    linphone_core_set_mic_gain_db(lc_, db / 2.0f);
}

HRESULT Client::get_Volume(RTC_AUDIO_DEVICE device, int32_t* volume) {
  if (!volume) return E_POINTER;
  if (device != RTCAD_SPEAKER && device != RTCAD_MICROPHONE) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  *volume = volume_[device];
  return S_OK;
}

HRESULT Client::put_Volume(RTC_AUDIO_DEVICE device, int32_t volume) {
  if (device != RTCAD_SPEAKER && device != RTCAD_MICROPHONE) return E_INVALIDARG;
  // Volumes outside 0 to kVolumeMax are refused. A valid one is stored and then applied to the
  // core.
  if (volume < 0 || volume > kVolumeMax) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  volume_[device] = volume;
  ApplyVolume(device);
  return S_OK;
}

HRESULT Client::get_AudioMuted(RTC_AUDIO_DEVICE device, VARIANT_BOOL* muted) {
  if (!muted) return E_POINTER;
  if (device != RTCAD_SPEAKER && device != RTCAD_MICROPHONE) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  *muted = muted_[device] ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT Client::put_AudioMuted(RTC_AUDIO_DEVICE device, VARIANT_BOOL muted) {
  if (device != RTCAD_SPEAKER && device != RTCAD_MICROPHONE) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  muted_[device] = muted != VARIANT_FALSE;
  // The microphone mute applies to the whole core. The speaker mute applies to each existing call,
  // and calls that arrive later get it in HandleCallState.
  if (device == RTCAD_MICROPHONE) {
    linphone_core_enable_mic(lc_, !muted_[device]);
  } else {
    for (auto& [call, s] : sessions_) linphone_call_set_speaker_muted(call, muted_[device]);
  }
  return S_OK;
}

HRESULT Client::get_IVideoWindow(RTC_VIDEO_DEVICE device, IVideoWindow** window) {
  if (!window) return E_POINTER;
  *window = nullptr;
  if (device != RTCVD_RECEIVE && device != RTCVD_PREVIEW) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  // Each device gets one window object, made on the first request and returned again on later
  // ones.
  if (!video_[device]) video_[device] = MakeCom<VideoWindow>(link_, device);
  return CopyOut(video_[device], window);
}

// Tries the directory given in the options, then a Sounds folder next to the shared object that
// holds RegisterNullSoundCard, then one next to the executable, then a directory fixed at build
// time. The first existing file wins, and the result is empty when none exists.
std::string Client::SoundPath(const char* file) const {
  namespace fs = std::filesystem;
  std::vector<fs::path> dirs;
  if (!options_.soundsDir.empty()) dirs.emplace_back(options_.soundsDir);
  // Next to the program or the library, as installed.
  Dl_info info{};
  // dladdr on a function that lives in this code gives the path of the binary that was loaded,
  // whether a library or the program itself.
  if (dladdr(reinterpret_cast<void*>(&RegisterNullSoundCard), &info) && info.dli_fname)
    dirs.push_back(fs::path(info.dli_fname).parent_path() / "Sounds");
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) dirs.push_back(exe.parent_path() / "Sounds");
#ifdef QEN_SOURCE_SOUNDS_DIR
  dirs.emplace_back(QEN_SOURCE_SOUNDS_DIR);
#endif
  for (auto& d : dirs) {
    fs::path p = d / file;
    if (fs::exists(p, ec)) return p.string();
  }
  return {};
}

// Returns a player id, or 0 on any failure, including an empty path. Rings go to the ringer device
// and other sounds to the playback device.
int Client::StartPlayer(const std::string& path, bool ringer) {
  if (!running() || path.empty()) return 0;
  const char* card = ringer ? linphone_core_get_ringer_device(lc_) : linphone_core_get_playback_device(lc_);
  LinphonePlayer* p = linphone_core_create_local_player(lc_, card, nullptr, nullptr);
  if (!p) return 0;
  // A player that fails to open or start is closed as needed and released, so players_ only ever
  // holds players that started.
  if (linphone_player_open(p, path.c_str()) != 0) {
    linphone_player_unref(p);
    return 0;
  }
  if (linphone_player_start(p) != 0) {
    linphone_player_close(p);
    linphone_player_unref(p);
    return 0;
  }
  // Id 0 never enters players_, so ring_[type] == 0 can mean "no player", and StopPlayer(0) does
  // nothing.
  int id = nextPlayer_++;
  players_[id] = p;
  return id;
}

// An unknown id is ignored, so stopping twice does no harm.
void Client::StopPlayer(int id) {
  auto it = players_.find(id);
  if (it == players_.end()) return;
  linphone_player_pause(it->second);
  linphone_player_close(it->second);
  linphone_player_unref(it->second);
  players_.erase(it);
}

bool Client::PlayerActive(int id) const {
  auto it = players_.find(id);
  // A player that has reached the end of its file no longer counts as active, even though it stays
  // in players_ until it is stopped.
  return it != players_.end() && linphone_player_get_state(it->second) == LinphonePlayerPlaying;
}

HRESULT Client::PlayRing(RTC_RING_TYPE type, VARIANT_BOOL play) {
  // The table is indexed by ring type, so its order follows RTCRT_PHONE through RTCRT_RINGBACK.
  static const char* const kFiles[] = {"Ring.wav", "Message.wav", "Ringback.wav"};
  if (type < RTCRT_PHONE || type > RTCRT_RINGBACK) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  StopPlayer(ring_[type]);  // each start plays the tone once from its beginning
  ring_[type] = 0;
  if (play == VARIANT_FALSE) return S_OK;
  // E_FAIL comes back when the file cannot be found or the player does not start, and ring_[type]
  // is then 0.
  ring_[type] = StartPlayer(SoundPath(kFiles[type]), true);
  return ring_[type] ? S_OK : E_FAIL;
}

HRESULT Client::SendDTMF(RTC_DTMF dtmf) {
  // DtmfChar gives 0 for a value it does not know, and that is refused. The '!' character is sent
  // but not played locally.
  char c = DtmfChar(dtmf);
  if (!c) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  // Keypad feedback for the user, as a phone does.
  if (c != '!') linphone_core_play_dtmf(lc_, c, 100);
  // To the call being talked on: the current call, else any one that is up.
  LinphoneCall* target = linphone_core_get_current_call(lc_);
  if (!target) {
    for (auto& [call, s] : sessions_) {
      if (linphone_call_get_state(call) == LinphoneCallStateStreamsRunning) {
        target = call;
        break;
      }
    }
  }
  if (!target) return S_OK;  // no call: the tone was only played locally
  auto it = sessions_.find(target);
  if (options_.dtmfByInfo && it != sessions_.end()) {
    Session* s = it->second.Get();
    // An INFO sent while our REFER is unanswered would be dropped by the dialog: refuse it openly.
    if (s->pendingReferTo || (s->referOut && linphone_call_get_transfer_state(target) == LinphoneCallStateOutgoingInit))
      return RTC_E_INVALID_SESSION_STATE;
    // Starts the countdown that KickPending waits out before it sends a REFER, 100 ticks or about
    // 1 s after this INFO.
    s->infoTicks = kInfoSettleTicks;
  }
  return linphone_call_send_dtmf(target, c) == 0 ? S_OK : E_FAIL;
}

HRESULT Client::InvokeTuningWizard(OAHWND) {
  if (!running()) return E_UNEXPECTED;
  // Refused while a calibration is running or while any call exists, because calibration uses the
  // same devices.
  if (calibrating_ || linphone_core_get_calls_nb(lc_) > 0) return RTC_E_MEDIA_CONTROLLER_STATE;
  const char* cap = linphone_core_get_capture_device(lc_);
  const char* play = linphone_core_get_playback_device(lc_);
  // Calibration crashes the library without both devices.
  if (!cap || !*cap || !play || !*play) return RTC_E_MEDIA_CONTROLLER_STATE;
  if (linphone_core_start_echo_canceller_calibration(lc_) != 0) return E_FAIL;
  calibrating_ = true;
  return S_OK;
}

// Progress reports are ignored. When calibration ends, echo cancellation is kept only if it
// succeeded and real audio is in use, and the host gets a device-change event either way.
void Client::OnEcResult(LinphoneCore* lc, LinphoneEcCalibratorStatus status, int) {
  auto* c = static_cast<Client*>(linphone_core_cbs_get_user_data(linphone_core_get_current_callbacks(lc)));
  if (!c || status == LinphoneEcCalibratorInProgress) return;
  c->calibrating_ = false;
  if (!c->nullAudio_)
    linphone_core_enable_echo_cancellation(lc, status == LinphoneEcCalibratorDone);
  c->Emit(RTCE_CLIENT, ComPtr<IUnknown>(MakeCom<ClientEvent>(RTCCET_DEVICE_CHANGE, c->Self()).Get()));
}

HRESULT Client::get_NetworkQuality(int32_t* quality) {
  if (!quality) return E_POINTER;
  if (!running()) return E_UNEXPECTED;
  LinphoneCall* call = linphone_core_get_current_call(lc_);
  *quality = call ? NetworkQualityFromCallQuality(linphone_call_get_current_quality(call)) : 0;
  return S_OK;
}

// ---- provisioning ---------------------------------------------------------------

HRESULT Client::GetProfile(const BStr& userAccount, const BStr& userPassword, const BStr& userURI, const BStr& server,
                           int32_t transport, intptr_t cookie) {
  // The profile is not returned: it reaches the host in an RTCE_PROFILE event carrying the
  // caller's cookie.
  if (transport != RTCTR_UDP && transport != RTCTR_TCP && transport != RTCTR_TLS) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  std::string uri = userURI.Utf8();
  if (uri.empty()) return RTC_E_INVALID_SIP_URL;
  LinphoneAddress* identity = linphone_factory_create_address(linphone_factory_get(), WithScheme(uri).c_str());
  if (!identity) return RTC_E_INVALID_SIP_URL;
  std::string srv = server.Utf8();
  if (srv.empty()) srv = linphone_address_get_domain(identity) ? linphone_address_get_domain(identity) : "";
  linphone_address_unref(identity);
  LinphoneAddress* proxy = linphone_factory_create_address(linphone_factory_get(), WithScheme(srv).c_str());
  if (!proxy) return RTC_E_INVALID_SIP_URL;
  linphone_address_unref(proxy);

  auto profile = MakeCom<Profile>(userAccount.Utf8(), userPassword.Utf8(), uri, srv, transport);
  Emit(RTCE_PROFILE, ComPtr<IUnknown>(MakeCom<ProfileEvent>(ComPtr<IRTCProfile>(profile.Get()), cookie, 0).Get()));
  return S_OK;
}

HRESULT Client::EnableProfileEx(IRTCProfile* iprofile, int32_t registerFlags, int32_t) {
  // Only profiles made by GetProfile are accepted. The registration flags only decide whether
  // REGISTER is sent at all.
  auto* p = dynamic_cast<Profile*>(iprofile);
  if (!p) return E_INVALIDARG;
  if (!running() || preparing_) return E_UNEXPECTED;
  if (p->lAccount) return S_OK;  // already enabled
  LinphoneFactory* f = linphone_factory_get();
  LinphoneAccountParams* params = linphone_core_create_account_params(lc_);
  LinphoneAddress* identity = linphone_factory_create_address(f, WithScheme(p->userUri()).c_str());
  if (!identity) {
    linphone_account_params_unref(params);
    return RTC_E_INVALID_SIP_URL;
  }
  linphone_account_params_set_identity_address(params, identity);
  // The transport goes into the server address, for example "sip:example.org;transport=tcp".
  std::string serverAddr = WithScheme(p->server()) + ";transport=" + TransportName(p->transport());
  if (linphone_account_params_set_server_addr(params, serverAddr.c_str()) != 0) {
    linphone_address_unref(identity);
    linphone_account_params_unref(params);
    return RTC_E_INVALID_SIP_URL;
  }
  linphone_account_params_set_register_enabled(params, registerFlags != 0);
  linphone_account_params_set_publish_enabled(params, FALSE);
  // Registrations ask for 600 seconds.
  linphone_account_params_set_expires(params, 600);

  const char* user = linphone_address_get_username(identity);
  std::string authUser = p->account().empty() ? (user ? user : "") : p->account();
  p->lAuth = linphone_factory_create_auth_info(f, user ? user : authUser.c_str(), authUser.c_str(),
                                               p->password().c_str(), nullptr, nullptr, nullptr);
  linphone_core_add_auth_info(lc_, p->lAuth);
  linphone_address_unref(identity);

  p->lAccount = linphone_core_create_account(lc_, params);
  linphone_account_params_unref(params);
  p->lCbs = linphone_factory_create_account_cbs(f);
  linphone_account_cbs_set_user_data(p->lCbs, p);
  linphone_account_cbs_set_registration_state_changed(p->lCbs, &Client::OnRegistration);
  linphone_account_add_callbacks(p->lAccount, p->lCbs);
  p->track = RegistrationTrack{};
  // The profile is listed before add_account, so that RemoveAccount can find it and undo
  // everything if the core refuses the account.
  profiles_.emplace_back(p);
  if (linphone_core_add_account(lc_, p->lAccount) != 0) {
    RemoveAccount(p);
    return E_FAIL;
  }
  // The most recently enabled profile becomes the core's default account.
  linphone_core_set_default_account(lc_, p->lAccount);
  return S_OK;
}

// Releases in the reverse order of EnableProfileEx and drops the profile from profiles_, which may
// release the last reference the client held.
void Client::RemoveAccount(Profile* p) {
  if (p->lAccount) {
    linphone_account_remove_callbacks(p->lAccount, p->lCbs);
    // An account being unregistered has already left the core.
    if (lc_ && !p->track.unregistering) linphone_core_remove_account(lc_, p->lAccount);
    linphone_account_unref(p->lAccount);
    p->lAccount = nullptr;
  }
  if (p->lCbs) {
    linphone_account_cbs_unref(p->lCbs);
    p->lCbs = nullptr;
  }
  if (p->lAuth) {
    // The auth info is removed from the core too, so a later profile with the same user does not
    // pick up stale credentials.
    if (lc_) linphone_core_remove_auth_info(lc_, p->lAuth);
    linphone_auth_info_unref(p->lAuth);
    p->lAuth = nullptr;
  }
  for (auto it = profiles_.begin(); it != profiles_.end(); ++it) {
    if (it->Get() == p) {
      profiles_.erase(it);
      break;
    }
  }
}

HRESULT Client::DisableProfile(IRTCProfile* iprofile) {
  auto* p = dynamic_cast<Profile*>(iprofile);
  if (!p) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  if (!p->lAccount || p->track.unregistering) return S_OK;
  // Keeps the profile alive, because RemoveAccount erases it from profiles_.
  ComPtr<Profile> keep(p);
  auto reported = p->track.reported;
  bool registered = linphone_account_get_state(p->lAccount) == LinphoneRegistrationOk;
  auto event = [&](RTC_REGISTRATION_STATE s) {
    p->track.reported = s;
    Emit(RTCE_REGISTRATION_STATE_CHANGE,
         ComPtr<IUnknown>(MakeCom<RegistrationEvent>(ComPtr<IRTCProfile>(p), s, 0, std::nullopt).Get()));
  };
  // A registered account is unregistered and kept until OnRegistration sees Cleared or Failed.
  // DisableProfile returns before then, and a second call meanwhile does nothing.
  if (registered) {
    // Unregister (REGISTER with expiry 0); the account goes when the registrar has answered.
    p->track.unregistering = true;
    if (reported == RTCRS_REGISTERED || reported == RTCRS_REGISTERING) event(RTCRS_UNREGISTERING);
    linphone_core_remove_account(lc_, p->lAccount);
    return S_OK;
  }
  // Nothing registered at the server: drop it at once.
  RemoveAccount(p);
  // If the host was told registering or registered, it now gets unregistering and then
  // not-registered, so its sequence of states is closed even without a server exchange.
  if (reported == RTCRS_REGISTERING || reported == RTCRS_REGISTERED) {
    event(RTCRS_UNREGISTERING);
    event(RTCRS_NOT_REGISTERED);
  }
  return S_OK;
}

void Client::OnRegistration(LinphoneAccount* account, LinphoneRegistrationState state, const char*) {
  LinphoneAccountCbs* cbs = linphone_account_get_current_callbacks(account);
  // The check against p->lAccount drops callbacks for an account the profile no longer holds.
  auto* p = cbs ? static_cast<Profile*>(linphone_account_cbs_get_user_data(cbs)) : nullptr;
  if (!p || p->lAccount != account) return;
  LinphoneCore* lc = linphone_account_get_core(account);
  auto* c = static_cast<Client*>(linphone_core_cbs_get_user_data(linphone_core_get_current_callbacks(lc)));
  if (!c) return;
  ComPtr<Profile> keep(p);
  const LinphoneErrorInfo* ei = linphone_account_get_error_info(account);
  int code = ei ? linphone_error_info_get_protocol_code(ei) : 0;
  const char* phrase = ei ? linphone_error_info_get_phrase(ei) : nullptr;
  // Ok is always reported as 200, whatever error info remains from earlier attempts.
  if (state == LinphoneRegistrationOk) code = 200;
  // MapRegistration may suppress a state, for example a repeat, and in that case nothing is
  // emitted.
  auto next = MapRegistration(state, code, p->track);
  bool finished = p->track.unregistering &&
                  (state == LinphoneRegistrationCleared || state == LinphoneRegistrationFailed);
  if (next) {
    p->track.reported = *next;
    std::optional<std::string> text;
    if (state == LinphoneRegistrationFailed && phrase && *phrase) text = phrase;
    c->Emit(RTCE_REGISTRATION_STATE_CHANGE,
            ComPtr<IUnknown>(MakeCom<RegistrationEvent>(ComPtr<IRTCProfile>(p), *next,
                                                        state == LinphoneRegistrationCleared ? 0 : code, text)
                                 .Get()));
  }
  // The account is released only after the final event has been queued, and the keep reference
  // holds the profile until this point.
  if (finished) c->RemoveAccount(p);
}

HRESULT Client::EnablePresenceEx(IRTCProfile* profile, const Variant& storage, int32_t) {
  if (!dynamic_cast<Profile*>(profile)) return E_INVALIDARG;
  if (!running()) return E_UNEXPECTED;
  // liblinphone's presence is PUBLISH to a presence server; the lab and the
  // registrars this control meets have none. Recorded only: no request, no file.
  presenceEnabled_ = true;
  // The storage is kept only when it is a BSTR. Any other variant type gives an empty string.
  presenceStorage_ = storage.Type() == VarType::Bstr ? storage.AsBstr().Utf8() : std::string();
  return S_OK;
}

HRESULT Client::DisablePresence() {
  if (!running()) return E_UNEXPECTED;
  presenceEnabled_ = false;
  return S_OK;
}

// ---- sessions -------------------------------------------------------------------

HRESULT Client::CreateSession(RTC_SESSION_TYPE type, const BStr&, IRTCProfile*, int32_t flags, IRTCSession** session) {
  // The session is created unbound: it gets a call only when it is placed, and Adopt then starts
  // tracking it.
  if (!session) return E_POINTER;
  *session = nullptr;
  // Refused while PrepareForShutdown is running, as EnableProfileEx is.
  if (!running() || preparing_) return E_UNEXPECTED;
  // Voice calls only: instant messages and application sessions are not offered by this engine.
  if (type != RTCST_PC_TO_PC && type != RTCST_PC_TO_PHONE) return E_NOTIMPL;
  // RTCCS_FAIL_ON_REDIRECT is kept but cannot be honoured: liblinphone follows
  // a 3xx by itself, and the new target is already ringing when we learn of it.
  auto s = MakeCom<Session>(link_, type, flags);
  return CopyOut(ComPtr<IRTCSession>(s.Get()), session);
}

// The caller owns the returned parameters. Video is enabled when either direction is available.
LinphoneCallParams* Client::NewCallParams(LinphoneCall* forCall) {
  LinphoneCallParams* params = linphone_core_create_call_params(lc_, forCall);
  int32_t caps = 0;
  get_MediaCapabilities(&caps);
  linphone_call_params_enable_video(params, (caps & (RTCMT_VIDEO_SEND | RTCMT_VIDEO_RECEIVE)) != 0);
  return params;
}

// Does nothing for a session that has no call yet.
void Client::Adopt(Session* s) {
  if (!s->call()) return;
  sessions_[s->call()] = ComPtr<Session>(s);
  // The call may already have moved on while it was being placed.
  HandleCallState(s->call(), linphone_call_get_state(s->call()));
}

// While Flush is delivering, new events are only queued, and the loop already running picks them
// up. Otherwise one flush is posted to the message loop.
void Client::Emit(RTC_EVENT type, ComPtr<IUnknown> event) {
  if (shutDown_) return;
  queue_.emplace_back(type, std::move(event));
  if (!flushing_) ScheduleFlush();
}

// At most one flush is posted at a time. The task does nothing once alive_ has expired, so a flush
// posted just before the client went away never touches it.
void Client::ScheduleFlush() {
  if (flushPosted_) return;
  flushPosted_ = true;
  std::weak_ptr<bool> alive = alive_;
  loop_.Post([this, alive] {
    if (alive.expired()) return;
    flushPosted_ = false;
    Flush();
  });
}

// Events are delivered in the order they were queued. Events queued by a handler during delivery
// are delivered in the same loop, and events whose type bit is clear in eventFilter_ are dropped.
void Client::Flush() {
  if (flushing_ || queue_.empty()) return;
  ComPtr<IRTCClient> keep = Self();  // a handler may release the host's last reference
  flushing_ = true;
  while (!queue_.empty()) {
    auto [type, event] = std::move(queue_.front());
    queue_.pop_front();
    if (eventFilter_ & (1 << type)) cp_->Deliver(type, event.Get());
  }
  flushing_ = false;
}

// The participant state follows the session state, but is emitted only when it changes and always
// before the session event. INPROGRESS with code 180 becomes ALERTING, while a 183 stays
// INPROGRESS.
void Client::EmitSessionState(Session* s, const SessionStateReport& r) {
  ComPtr<IRTCSession> session(static_cast<IRTCSession*>(s));
  if (Participant* p = s->participant()) {
    std::optional<RTC_PARTICIPANT_STATE> ps;
    switch (r.state) {
      case RTCSS_INCOMING: ps = RTCPS_INCOMING; break;
      case RTCSS_ANSWERING: ps = RTCPS_ANSWERING; break;
      case RTCSS_INPROGRESS: ps = r.code == 180 ? RTCPS_ALERTING : RTCPS_INPROGRESS; break;
      case RTCSS_CONNECTED: ps = RTCPS_CONNECTED; break;
      case RTCSS_DISCONNECTED: ps = RTCPS_DISCONNECTED; break;
      default: break;
    }
    if (ps && *ps != p->state()) {
      p->SetState(*ps);
      Emit(RTCE_PARTICIPANT_STATE_CHANGE,
           ComPtr<IUnknown>(MakeCom<ParticipantStateEvent>(ComPtr<IRTCParticipant>(p), *ps, r.code).Get()));
    }
  }
  s->SetReported(r.state, r.text);
  Emit(RTCE_SESSION_STATE_CHANGE, ComPtr<IUnknown>(MakeCom<SessionStateEvent>(session, r.state, r.code, r.text).Get()));
}

void Client::OnCallState(LinphoneCore* lc, LinphoneCall* call, LinphoneCallState state, const char*) {
  // Ignored after Shutdown, although the core may still call back while it is being stopped.
  auto* c = static_cast<Client*>(linphone_core_cbs_get_user_data(linphone_core_get_current_callbacks(lc)));
  if (c && !c->shutDown_) c->HandleCallState(call, state);
}

void Client::HandleCallState(LinphoneCall* call, LinphoneCallState state) {
  auto it = sessions_.find(call);
  // The only calls not yet tracked that get handled are incoming ones. Outgoing calls are tracked
  // through Adopt.
  if (it == sessions_.end()) {
    if (state != LinphoneCallStateIncomingReceived && state != LinphoneCallStatePushIncomingReceived) return;
    // Only the RTCST_PC_TO_PC answer mode is read here, and OFFER_SESSION_EVENT is used when none
    // was set.
    RTC_ANSWER_MODE mode = answerModes_.count(RTCST_PC_TO_PC) ? answerModes_[RTCST_PC_TO_PC] : RTCAM_OFFER_SESSION_EVENT;
    if (preparing_ || listenMode_ == RTCLM_NONE || mode == RTCAM_AUTOMATICALLY_REJECT || mode == RTCAM_NOT_SUPPORTED) {
      DeclineAnswer d = DeclineFor(RTCTR_REJECT);
      linphone_call_decline(call, d.reason);
      return;
    }
    auto s = MakeCom<Session>(link_, RTCST_PC_TO_PC, 0);
    s->Bind(call);
    const LinphoneAddress* remote = linphone_call_get_remote_address(call);
    // Copied at once: the next header lookup invalidates the pointer.
    const char* rb = linphone_call_get_to_header(call, "Referred-By");
    // Copied before the address lookups that follow. When the header parses as an address it is
    // reduced to its bare URI, and otherwise the raw text is kept.
    std::string referredBy = rb ? rb : "";
    if (!referredBy.empty()) {
      if (LinphoneAddress* a = linphone_factory_create_address(linphone_factory_get(), referredBy.c_str())) {
        referredBy = AddressUri(a);
        linphone_address_unref(a);
      }
    }
    s->SetIncoming(AddressUri(remote), AddressName(remote), !referredBy.empty(), referredBy);
    it = sessions_.emplace(call, s).first;
    // The speaker mute is applied at once, so the new call is not heard even before the host
    // answers.
    if (muted_[RTCAD_SPEAKER]) linphone_call_set_speaker_muted(call, TRUE);
    if (mode == RTCAM_AUTOMATICALLY_ACCEPT) {
      // The call is in sessions_ by now, so this nested call reports INCOMING before Answer moves
      // the session on.
      HandleCallState(call, state);  // INCOMING first
      s->Answer();
      return;
    }
  }
  // The local reference keeps the session alive past the erase done on Released.
  ComPtr<Session> s = it->second;

  UpdateMedia(s.Get(), state);
  int errCode = 0;
  std::string errPhrase;
  // The error code and phrase are read only when the call ends or fails.
  if (state == LinphoneCallStateError || state == LinphoneCallStateEnd) {
    if (const LinphoneErrorInfo* ei = linphone_call_get_error_info(call)) {
      errCode = linphone_error_info_get_protocol_code(ei);
      if (const char* ph = linphone_error_info_get_phrase(ei)) errPhrase = ph;
    }
  }
  if (auto r = ReportForCallState(state, s->reported(), s->reportedText(), errCode, errPhrase)) EmitSessionState(s.Get(), *r);

  // At StreamsRunning the speaker mute is applied once more, at most once per session.
  if (state == LinphoneCallStateStreamsRunning && muted_[RTCAD_SPEAKER] && !s->speakerMutedApplied) {
    linphone_call_set_speaker_muted(call, TRUE);
    s->speakerMutedApplied = true;
  }
  if (state == LinphoneCallStateReferred) HandleReferred(s.Get(), call);
  if (IsStableForRequests(state)) KickPending(s.Get());
  // The map entry goes first and Unbind comes after, so the session is no longer reachable by call
  // while it unbinds.
  if (state == LinphoneCallStateReleased) {
    sessions_.erase(call);
    s->Unbind();
  }
  UpdateMeterTimer();
}

// States not listed here leave the media unchanged and emit nothing. Otherwise one event is
// emitted for each bit that changes. Going from audio in both directions to Paused gives two
// STOPPED events with the reason RTCMER_HOLD, and a later StreamsRunning gives two STARTED events
// with RTCMER_NORMAL.
void Client::UpdateMedia(Session* s, LinphoneCallState state) {
  int32_t now = s->activeMedia;
  RTC_MEDIA_EVENT_REASON reason = RTCMER_NORMAL;
  switch (state) {
    case LinphoneCallStateStreamsRunning: {
      now = RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE;
      const LinphoneCallParams* cp = linphone_call_get_current_params(s->call());
      if (cp && linphone_call_params_video_enabled(cp)) {
        int32_t caps = 0;
        get_MediaCapabilities(&caps);
        // Video bits are reported only when the call negotiated video, and then only the
        // directions this client can handle.
        now |= caps & (RTCMT_VIDEO_SEND | RTCMT_VIDEO_RECEIVE);
      }
      break;
    }
    case LinphoneCallStatePausing:
    case LinphoneCallStatePaused:
    case LinphoneCallStatePausedByRemote:
      now = 0;
      reason = RTCMER_HOLD;
      break;
    case LinphoneCallStateError:
    case LinphoneCallStateEnd:
    case LinphoneCallStateReleased:
      now = 0;
      break;
    default:
      return;
  }
  int32_t was = s->activeMedia;
  s->activeMedia = now;
  for (int32_t bit : {RTCMT_AUDIO_SEND, RTCMT_AUDIO_RECEIVE, RTCMT_VIDEO_SEND, RTCMT_VIDEO_RECEIVE}) {
    bool before = was & bit, after = now & bit;
    if (before == after) continue;
    Emit(RTCE_MEDIA, ComPtr<IUnknown>(
                         MakeCom<MediaEvent>(bit, after ? RTCMET_STARTED : RTCMET_STOPPED, after ? RTCMER_NORMAL : reason)
                             .Get()));
  }
}

// The meter runs only while some session has active media.
void Client::UpdateMeterTimer() {
  if (shutDown_) return;
  bool audio = false;
  for (auto& [call, s] : sessions_) audio = audio || s->activeMedia != 0;
  bool running = loop_.IsTimerRunning(meterTimer_);
  if (audio && !running) loop_.SetTimer(meterTimer_, kMeterPeriodMs, [this](uint32_t) { Meter(); });
  if (!audio && running) loop_.KillTimer(meterTimer_);
}

void Client::Meter() {
  if (!running()) return;
  // Measures the current call, or else the first tracked call that has media, so a call alone on
  // hold-free media is still metered.
  LinphoneCall* call = linphone_core_get_current_call(lc_);
  if (!call) {
    for (auto& [c, s] : sessions_) {
      if (s->activeMedia) {
        call = c;
        break;
      }
    }
  }
  if (!call) return;
  // A muted device reports level 0 instead of the measured one.
  int32_t speaker = muted_[RTCAD_SPEAKER] ? 0 : LevelFromDb(linphone_call_get_play_volume(call));
  int32_t mic = muted_[RTCAD_MICROPHONE] ? 0 : LevelFromDb(linphone_call_get_record_volume(call));
  Emit(RTCE_INTENSITY, ComPtr<IUnknown>(MakeCom<IntensityEvent>(speaker, RTCAD_SPEAKER).Get()));
  Emit(RTCE_INTENSITY, ComPtr<IUnknown>(MakeCom<IntensityEvent>(mic, RTCAD_MICROPHONE).Get()));
  int32_t q = NetworkQualityFromCallQuality(linphone_call_get_current_quality(call));
  // A quality event goes out only when the value crosses into another band of 20. Going from 55 to
  // 59 stays in band 2 and emits nothing, while going from 59 to 61 moves to band 3 and emits.
  if (q / 20 != lastQuality_ / 20) {
    lastQuality_ = q;
    Emit(RTCE_CLIENT, ComPtr<IUnknown>(MakeCom<ClientEvent>(RTCCET_NETWORK_QUALITY_CHANGE, Self()).Get()));
  }
}

void Client::Pump() {
  if (!running()) return;
  // The core runs first, so the callbacks it fires update sessions before the pending work below
  // is checked.
  linphone_core_iterate(lc_);
  // The loop runs over a copy of the map, so erasures caused by the requests sent from KickPending
  // cannot break it.
  for (auto& [call, s] : std::map<LinphoneCall*, ComPtr<Session>>(sessions_)) {
    if (s->infoTicks > 0) --s->infoTicks;
    if (s->pendingReferTo || s->pending != Session::Pending::None) KickPending(s.Get());
  }
  if (preparing_) {
    ++cleanupTicks_;
    FinishCleanupIfDone();
  }
  // Delivers everything that the callbacks of this tick queued.
  Flush();
}

// ---- transfers ------------------------------------------------------------------

void Client::OnTransferState(LinphoneCore* lc, LinphoneCall* call, LinphoneCallState state) {
  // Reports the progress of the call that the transfer target places, but only for sessions that
  // sent a REFER. ACCEPTED keeps referOut set, while DONE and ERROR clear it, so later
  // notifications are ignored.
  auto* c = static_cast<Client*>(linphone_core_cbs_get_user_data(linphone_core_get_current_callbacks(lc)));
  if (!c || c->shutDown_) return;
  auto it = c->sessions_.find(call);
  if (it == c->sessions_.end()) return;
  Session* s = it->second.Get();
  std::optional<RTC_SESSION_REFER_STATUS> status;
  switch (state) {
    case LinphoneCallStateOutgoingProgress:
    case LinphoneCallStateOutgoingRinging:
    case LinphoneCallStateOutgoingEarlyMedia:
      status = RTCSRS_ACCEPTED;
      break;
    case LinphoneCallStateConnected:
    case LinphoneCallStateStreamsRunning:
      status = RTCSRS_DONE;
      break;
    case LinphoneCallStateError:
    case LinphoneCallStateEnd:
      status = RTCSRS_ERROR;
      break;
    default:
      break;
  }
  if (!status || !s->referOut) return;
  if (*status != RTCSRS_ACCEPTED) s->referOut = false;
  ComPtr<IRTCSession> session(static_cast<IRTCSession*>(s));
  // The first ACCEPTED also moves the session to RTCSS_REFER with 202, once, before the refer
  // status event.
  if (*status == RTCSRS_ACCEPTED && s->reported() != RTCSS_REFER)
    c->EmitSessionState(s, SessionStateReport{RTCSS_REFER, 202, std::nullopt});
  c->Emit(RTCE_SESSION_REFER_STATUS,
          ComPtr<IUnknown>(MakeCom<ReferStatusEvent>(session, *status, 0, std::nullopt).Get()));
}

// Runs what waited for the dialog to be free: a hold, a resume or a REFER.
void Client::KickPending(Session* s) {
  // Sends at most one request per call. A pending hold or resume goes before a REFER, and the
  // REFER waits for a later tick.
  LinphoneCall* call = s->call();
  if (!call || !running()) return;
  LinphoneCallState st = linphone_call_get_state(call);
  if (!IsStableForRequests(st)) return;
  if (s->pending == Session::Pending::Hold) {
    s->pending = Session::Pending::None;
    // A hold asked for on a call already paused, or a resume asked for on one not paused, is
    // dropped without a request.
    if (st != LinphoneCallStatePaused) linphone_call_pause(call);
    return;  // the re-INVITE now occupies the dialog
  }
  if (s->pending == Session::Pending::UnHold) {
    s->pending = Session::Pending::None;
    if (st == LinphoneCallStatePaused) linphone_call_resume(call);
    return;
  }
  if (s->pendingReferTo) {
    // A DTMF INFO still awaiting its answer would swallow the REFER: let it finish.
    if (options_.dtmfByInfo && s->infoTicks > 0) return;
    std::string to = *s->pendingReferTo;
    s->pendingReferTo.reset();
    // The target goes through the core's URL interpretation, so a bare number or user name is
    // completed with the default account's domain.
    LinphoneAddress* addr = linphone_core_interpret_url(lc_, to.c_str());
    int rc = addr ? linphone_call_transfer_to(call, addr) : -1;
    if (addr) linphone_address_unref(addr);
    // A failed transfer is reported as an RTCSRS_ERROR refer status, and referOut is cleared so
    // that OnTransferState ignores the call.
    if (rc != 0) {
      s->referOut = false;
      Emit(RTCE_SESSION_REFER_STATUS,
           ComPtr<IUnknown>(MakeCom<ReferStatusEvent>(ComPtr<IRTCSession>(static_cast<IRTCSession*>(s)), RTCSRS_ERROR,
                                                      0, std::nullopt)
                                .Get()));
    }
  }
}

void Client::HandleReferred(Session* s, LinphoneCall* call) {
  const char* to = linphone_call_get_refer_to(call);
  // Cookies are "refer-" followed by a counter kept per client, so every REFER received gets a
  // different one.
  std::string cookie = "refer-" + std::to_string(nextRefer_++);
  // The call reference is held until StartReferredCall or the code below releases it.
  refers_[cookie] = PendingRefer{linphone_call_ref(call)};
  std::string referredBy = AddressUri(linphone_call_get_remote_address(call));

  class ReferredEvent final : public IRTCSessionReferredEvent, RefCounted {
   public:
    // The event keeps only the link and the cookie. Once the client is gone Accept and Reject give
    // E_UNEXPECTED, and once the refer has been handled they give RTC_E_INVALID_SESSION_STATE.
    ReferredEvent(ClientLink link, ComPtr<IRTCSession> s, std::string by, std::string to, std::string cookie)
        : link_(std::move(link)), session_(std::move(s)), by_(std::move(by)), to_(std::move(to)), cookie_(std::move(cookie)) {}
    HRESULT QueryInterface(IID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (iid == IID::IUnknown || iid == IID::IRTCSessionReferredEvent) return HandOut<IRTCSessionReferredEvent>(this, ppv);
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    QEN_LIN_REFCOUNT
    HRESULT get_Session(IRTCSession** s) override { return CopyOut(session_, s); }
    HRESULT get_ReferredByURI(BStr* u) override { return TextOut(by_, u); }
    HRESULT get_ReferToURI(BStr* u) override { return TextOut(to_, u); }
    HRESULT get_ReferCookie(BStr* c) override { return TextOut(cookie_, c); }
    HRESULT Accept() override {
      Client* c = link_ ? *link_ : nullptr;
      return c ? c->AcceptRefer(cookie_) : E_UNEXPECTED;
    }
    HRESULT Reject() override {
      Client* c = link_ ? *link_ : nullptr;
      return c ? c->RejectRefer(cookie_) : E_UNEXPECTED;
    }
    HRESULT SetReferredSessionState(RTC_SESSION_STATE) override { return S_OK; }

   private:
    ClientLink link_;
    ComPtr<IRTCSession> session_;
    std::string by_, to_, cookie_;
  };

  Emit(RTCE_SESSION_REFERRED,
       ComPtr<IUnknown>(MakeCom<ReferredEvent>(link_, ComPtr<IRTCSession>(static_cast<IRTCSession*>(s)), referredBy,
                                               to ? to : "", cookie)
                            .Get()));
  // The library places the new call itself as soon as this callback returns,
  // unless the host places it first: so the host hears of the REFER now.
  Flush();
  // StartReferredCall erases the entry, so an entry that is still here means the host did not
  // place the call during the flush.
  auto it = refers_.find(cookie);
  if (it == refers_.end()) return;  // the host placed the call
  // Refused, or left unanswered: the library would place a call nobody sees.
  // Start it and end it at once so the transferor learns the transfer failed.
  LinphoneCall* stray = linphone_core_start_refered_call(lc_, call, nullptr);
  if (stray) linphone_call_terminate(stray);
  linphone_call_unref(it->second.call);
  refers_.erase(it);
}

// Accepting means placing the new call (a session with the cookie) from the
// handler; a refused or unplaced request is ended in HandleReferred.
HRESULT Client::AcceptRefer(const std::string& cookie) {
  // Only checks that the refer is still waiting. Nothing is sent from here.
  return refers_.count(cookie) ? S_OK : RTC_E_INVALID_SESSION_STATE;
}

HRESULT Client::RejectRefer(const std::string& cookie) {
  // Also only a check: ending the refused request happens in HandleReferred after the flush
  // returns.
  return refers_.count(cookie) ? S_OK : RTC_E_INVALID_SESSION_STATE;
}

HRESULT Client::StartReferredCall(Session* s, const std::string& cookie, LinphoneCallParams* params) {
  // S_FALSE means the cookie names no waiting refer, so the caller has nothing to hand over.
  auto it = refers_.find(cookie);
  if (it == refers_.end()) return S_FALSE;
  LinphoneCall* old = it->second.call;
  // Our reference to the referring call is released whether or not the new call starts, and the
  // entry is removed either way.
  LinphoneCall* call = linphone_core_start_refered_call(lc_, old, params);
  linphone_call_unref(old);
  refers_.erase(it);
  if (!call) return E_FAIL;
  s->Bind(call);
  return S_OK;
}

void Client::OnInfo(LinphoneCore* lc, LinphoneCall* call, const LinphoneInfoMessage* msg) {
  auto* c = static_cast<Client*>(linphone_core_cbs_get_user_data(linphone_core_get_current_callbacks(lc)));
  if (!c || c->shutDown_) return;
  // INFO on a call that is not tracked is dropped.
  auto it = c->sessions_.find(call);
  if (it == c->sessions_.end()) return;
  std::string text, type;
  if (const LinphoneContent* content = linphone_info_message_get_content(msg)) {
    if (const char* t = linphone_content_get_utf8_text(content)) text = t;
    if (const char* t = linphone_content_get_type(content)) type = t;
  }
  Session* s = it->second.Get();
  // The headers string is always "Content-Type: " followed by the type, even when the type is
  // empty.
  c->Emit(RTCE_INFO, ComPtr<IUnknown>(MakeCom<InfoEvent>(ComPtr<IRTCSession>(static_cast<IRTCSession*>(s)),
                                                         ComPtr<IRTCParticipant>(s->participant()), text,
                                                         "Content-Type: " + type)
                                          .Get()));
}

// ---- factory --------------------------------------------------------------------

HRESULT EngineFactory::CreateClient(IMessageLoop& loop, IRTCClient2** client) {
  if (!client) return E_POINTER;
  auto c = MakeCom<Client>(loop, options_);
  // Links of destroyed clients hold null and are pruned here, which keeps the registry from
  // growing with every client ever made.
  std::erase_if(clients_->links, [](const ClientLink& l) { return *l == nullptr; });
  clients_->links.push_back(c->link());
  *client = static_cast<IRTCClient2*>(c.Get());
  (*client)->AddRef();
  return S_OK;
}

// Walks from the most recently created client backwards and returns the first one still running,
// or null.
Client* ClientRegistry::Newest() const {
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    Client* c = **it;
    if (c && c->running()) return c;
  }
  return nullptr;
}

}  // namespace qen::lin

namespace qen {

LinphoneEngineOptions LinphoneEngineOptions::FromEnvironment() {
  LinphoneEngineOptions o;
  o.bindAddress = lin::Env("QENSIP_SIP_BIND");
  std::string port = lin::Env("QENSIP_SIP_PORT");
  if (!port.empty()) {
    char* end = nullptr;
    // Only a string made wholly of digits from 1 to 65535 is used. "5070" gives 5070, while
    // "5070x", "0" or "70000" leave sipPort unset, and InitializeEx then picks a random port.
    long p = std::strtol(port.c_str(), &end, 10);
    if (end && *end == '\0' && p > 0 && p < 65536) o.sipPort = static_cast<int>(p);
  }
  // Each switch needs the exact value shown, so for example "NULL" or "info " leave the default.
  o.nullAudio = lin::Env("QENSIP_AUDIO") == "null";
  o.dtmfByInfo = lin::Env("QENSIP_DTMF") == "info";
  o.soundsDir = lin::Env("QENSIP_SOUNDS_DIR");
  o.libraryLog = lin::Env("QENSIP_LINPHONE_LOG") == "1";
  return o;
}

std::unique_ptr<IEngineFactory> CreateLinphoneEngineFactory() {
  return CreateLinphoneEngineFactory(LinphoneEngineOptions::FromEnvironment());
}

std::unique_ptr<IEngineFactory> CreateLinphoneEngineFactory(const LinphoneEngineOptions& options) {
  return std::make_unique<lin::EngineFactory>(options);
}

int LinphoneClientSipPort(IRTCClient* client) {
  // Gives 0 for a client that is not a liblinphone Client and for one that has no core.
  auto* c = dynamic_cast<lin::Client*>(client);
  return c ? c->SipPort() : 0;
}

}  // namespace qen
