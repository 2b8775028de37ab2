/*
 * Supports engine integration tests: a gtest environment starts or attaches to the SIP lab once
 * per program, a recording sink flattens each delivered event into a Recorded entry, and the
 * fixture wires clients to one message loop and waits on it. A test begins with SetUp creating the
 * main client through AddClient. Helpers such as Register (GetProfile, a new profile event,
 * EnableProfileEx, a registered state) and Call or WaitIncoming then drive it, each waiting
 * through Eventually with a time limit. Recorded entries hold event objects, so TearDown clears
 * handlers, shuts clients down and empties histories before dropping clients, then hangs up the
 * lab phones.
 */
#include "tests/integration/engine/engine_harness.h"

namespace qen::test {
namespace {

// Set in LabEnvironment::SetUp and reset in TearDown; lab() hands out the raw pointer, so it is
// null before SetUp runs or when FromEnvironmentOrStart returns null, and gLabError is passed as
// that call's error out-parameter.
std::unique_ptr<SipLab> gLab;
std::string gLabError;

// gtest runs SetUp once before the first test and TearDown after the last, so one lab serves every
// fixture in the program.
class LabEnvironment final : public ::testing::Environment {
 public:
  explicit LabEnvironment(std::vector<std::string> phones) : phones_(std::move(phones)) {}
  void SetUp() override { gLab = SipLab::FromEnvironmentOrStart(phones_, &gLabError); }
  void TearDown() override { gLab.reset(); }

 private:
  std::vector<std::string> phones_;
};

// Any failing HRESULT becomes nullopt, so a test can tell a getter that failed apart from one that
// returned text.
std::optional<std::string> Text(HRESULT hr, const BStr& b) {
  if (FAILED(hr)) return std::nullopt;
  return b.Utf8();
}

}  // namespace

// AddGlobalTestEnvironment takes ownership of the environment and must be called before the tests
// run.
void UseSipLab(const std::vector<std::string>& phones) {
  ::testing::AddGlobalTestEnvironment(new LabEnvironment(phones));
}

SipLab* EngineFixture::lab() { return gLab.get(); }

// Answers only IUnknown and IRTCEventNotification, adding a reference on success as COM requires;
// any other IID nulls the output and fails with E_NOINTERFACE.
HRESULT RecordingSink::QueryInterface(IID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID::IUnknown || iid == IID::IRTCEventNotification) {
    *ppv = static_cast<IRTCEventNotification*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The count is read into n before the possible delete, because the members are gone once delete
// this has run.
ULONG RecordingSink::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT RecordingSink::Event(RTC_EVENT type, IUnknown* event) {
  // inEvent stays set until Event returns, so an event delivered from inside onEvent or an engine
  // call made there trips this expectation; the test continues regardless.
  EXPECT_FALSE(inEvent) << "event " << type << " delivered inside another event's handler";
  inEvent = true;
  Recorded r;
  r.type = type;
  // Holding the event object is what keeps r.session valid after the local ComPtr s is released.
  r.event = ComPtr<IUnknown>(event);
  BStr text;
  // Each case queries the interface matching the event type; unhandled types, or a failed query,
  // record only type and event with state left at -1.
  switch (type) {
    case RTCE_SESSION_STATE_CHANGE: {
      ComPtr<IRTCSessionStateChangeEvent> e;
      if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
        ComPtr<IRTCSession> s;
        e->get_Session(s.Put());
        r.session = s.Get();
        RTC_SESSION_STATE st;
        e->get_State(&st);
        r.state = st;
        e->get_StatusCode(&r.code);
        r.text = Text(e->get_StatusText(&text), text);
      }
      break;
    }
    case RTCE_REGISTRATION_STATE_CHANGE: {
      ComPtr<IRTCRegistrationStateChangeEvent> e;
      if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
        RTC_REGISTRATION_STATE st;
        e->get_State(&st);
        r.state = st;
        e->get_StatusCode(&r.code);
        r.text = Text(e->get_StatusText(&text), text);
      }
      break;
    }
    case RTCE_PARTICIPANT_STATE_CHANGE: {
      ComPtr<IRTCParticipantStateChangeEvent> e;
      if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
        RTC_PARTICIPANT_STATE st;
        e->get_State(&st);
        r.state = st;
        ComPtr<IRTCParticipant> p;
        ComPtr<IRTCSession> s;
        // The participant event carries no session, so it is reached through the participant, and
        // only when both getters succeed.
        if (SUCCEEDED(e->get_Participant(p.Put())) && SUCCEEDED(p->get_Session(s.Put()))) r.session = s.Get();
      }
      break;
    }
    case RTCE_SESSION_REFER_STATUS: {
      ComPtr<IRTCSessionReferStatusEvent> e;
      if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
        ComPtr<IRTCSession> s;
        e->get_Session(s.Put());
        r.session = s.Get();
        RTC_SESSION_REFER_STATUS st;
        e->get_ReferStatus(&st);
        r.state = st;
      }
      break;
    }
    case RTCE_SESSION_REFERRED: {
      ComPtr<IRTCSessionReferredEvent> e;
      if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
        ComPtr<IRTCSession> s;
        e->get_Session(s.Put());
        r.session = s.Get();
        r.text = Text(e->get_ReferToURI(&text), text);
      }
      break;
    }
    case RTCE_CLIENT: {
      ComPtr<IRTCClientEvent> e;
      if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
        RTC_CLIENT_EVENT_TYPE t;
        e->get_EventType(&t);
        // For client events, state holds the RTC_CLIENT_EVENT_TYPE, not a session or registration
        // state.
        r.state = t;
      }
      break;
    }
    case RTCE_MEDIA: {
      ComPtr<IRTCMediaEvent> e;
      if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
        e->get_MediaType(&r.media);
        RTC_MEDIA_EVENT_TYPE t;
        e->get_EventType(&t);
        r.state = t;
      }
      break;
    }
    case RTCE_INTENSITY: {
      ComPtr<IRTCIntensityEvent> e;
      if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
        // The intensity level goes into the media field, which has no other use for this event
        // type.
        e->get_Level(&r.media);
        e->get_Min(&r.min);
        e->get_Max(&r.max);
        RTC_AUDIO_DEVICE d;
        e->get_Direction(&d);
        r.direction = d;
      }
      break;
    }
    case RTCE_PROFILE: {
      // Queried as IRTCProfileEvent2 for the event type; an object that answers only
      // IRTCProfileEvent records no code or state.
      ComPtr<IRTCProfileEvent2> e;
      if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
        e->get_StatusCode(&r.code);
        RTC_PROFILE_EVENT_TYPE t;
        e->get_EventType(&t);
        r.state = t;
      }
      break;
    }
    default:
      break;
  }
  // Appended before onEvent runs, so the handler can already find this entry through Of, States or
  // Has.
  events.push_back(r);
  if (onEvent) onEvent(events.back());
  inEvent = false;
  return S_OK;
}

// A null session matches every entry of the type; matching entries are returned as copies.
std::vector<Recorded> RecordingSink::Of(RTC_EVENT type, IRTCSession* session) const {
  std::vector<Recorded> out;
  for (auto& e : events)
    if (e.type == type && (!session || e.session == session)) out.push_back(e);
  return out;
}

std::vector<int32_t> RecordingSink::States(RTC_EVENT type, IRTCSession* session) const {
  std::vector<int32_t> out;
  for (auto& e : Of(type, session)) out.push_back(e.state);
  return out;
}

// Searches the whole history, so an event recorded before the current step also counts.
bool RecordingSink::Has(RTC_EVENT type, int32_t state, IRTCSession* session) const {
  for (auto& e : Of(type, session))
    if (e.state == state) return true;
  return false;
}

// Binds to loopback and uses null audio; the library log is on whenever QENSIP_LINPHONE_LOG is
// set, whatever its value.
LinphoneEngineOptions EngineFixture::TestOptions() {
  LinphoneEngineOptions o;
  o.bindAddress = "127.0.0.1";
  o.nullAudio = true;
  o.libraryLog = std::getenv("QENSIP_LINPHONE_LOG") != nullptr;
  return o;
}

// The order is factory, CreateClient on the fixture's loop, InitializeEx, put_EventFilter, then
// Advise of a new sink; if creation fails the empty endpoint is returned and not tracked. The
// advise cookie is discarded, and the endpoint goes into extra_ so TearDown shuts it down.
EngineFixture::Endpoint EngineFixture::AddClient(LinphoneEngineOptions options) {
  Endpoint e;
  auto factory = CreateLinphoneEngineFactory(options);
  EXPECT_EQ(factory->CreateClient(loop_, e.client.Put()), S_OK);
  if (!e.client) return e;
  EXPECT_EQ(e.client->InitializeEx(0), S_OK);
  EXPECT_EQ(e.client->put_EventFilter(RTCEF_ALL), S_OK);
  e.sink = ComPtr<RecordingSink>(new RecordingSink());
  ComPtr<IConnectionPointContainer> cpc;
  EXPECT_EQ(QueryInterfaceAs(e.client.Get(), cpc.Put()), S_OK);
  ComPtr<IConnectionPoint> cp;
  EXPECT_EQ(cpc->FindConnectionPoint(IID::IRTCEventNotification, cp.Put()), S_OK);
  DWORD cookie = 0;
  EXPECT_EQ(cp->Advise(static_cast<IRTCEventNotification*>(e.sink.Get()), &cookie), S_OK);
  extra_.push_back(e);
  return e;
}

// Reuses AddClient and then removes the entry it pushed, so the main client is kept only in
// client_ and sink_ and TearDown shuts it down once.
void EngineFixture::SetUp() {
  Endpoint e = AddClient(TestOptions());
  extra_.pop_back();
  ASSERT_TRUE(e.client && e.sink);
  client_ = e.client;
  sink_ = e.sink;
}

void EngineFixture::TearDown() {
  // Recorded events hold their client (client events carry it): drop them so
  // the clients can go.
  for (auto& e : extra_) {
    // Clearing onEvent first keeps a test's handler from running during Shutdown, and clearing
    // events afterwards releases recorded events that keep the client alive.
    e.sink->onEvent = nullptr;
    e.client->Shutdown();
    e.sink->events.clear();
  }
  extra_.clear();
  if (client_) {
    sink_->onEvent = nullptr;
    client_->Shutdown();
    sink_->events.clear();
    client_.Reset();
  }
  // Leave the phones idle for the next test.
  for (auto& [user, phone] : phones_) {
    // Up to three hangups per phone, stopping as soon as a reply is missing or lacks a true "ok".
    for (int i = 0; i < 3; ++i) {
      auto r = phone->Command("hangup", "", std::chrono::milliseconds(500));
      if (!r || !r->value("ok", false)) break;
    }
  }
  phones_.clear();
}

// Each loop iteration polls every phone created so far before testing pred, so phone state used by
// pred is refreshed.
bool EngineFixture::Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  return loop_.RunUntil(
      [&] {
        for (auto& [user, phone] : phones_) phone->Poll();
        return pred();
      },
      limit);
}

// The predicate never holds, so this always runs the loop for the whole span.
void EngineFixture::Run(std::chrono::milliseconds span) {
  Eventually([] { return false; }, span);
}

// Counts profile events first and accepts only one arriving later: with before = 1 it waits until
// a second exists. The URI is user@registrar, the cookie 0, and a timeout returns a null profile.
ComPtr<IRTCProfile2> EngineFixture::RequestProfile(const std::string& user, const std::string& password,
                                                   const Endpoint* on) {
  IRTCClient2* client = on ? on->client.Get() : client_.Get();
  RecordingSink* sink = on ? on->sink.Get() : sink_.Get();
  ComPtr<IRTCClientProvisioning2> prov;
  EXPECT_EQ(QueryInterfaceAs(client, prov.Put()), S_OK);
  size_t before = sink->Of(RTCE_PROFILE).size();
  HRESULT hr = prov->GetProfile(BStr::FromUtf8(user), BStr::FromUtf8(password),
                                BStr::FromUtf8(user + "@" + lab()->Registrar()), BStr::FromUtf8(lab()->Registrar()),
                                RTCTR_UDP, 0);
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(Eventually([&] { return sink->Of(RTCE_PROFILE).size() > before; }));
  ComPtr<IRTCProfile2> profile;
  auto events = sink->Of(RTCE_PROFILE);
  if (events.size() <= before) return profile;
  ComPtr<IRTCProfileEvent2> e;
  QueryInterfaceAs(events.back().event.Get(), e.Put());
  ComPtr<IRTCProfile> p;
  e->get_Profile(p.Put());
  // Converts the event's IRTCProfile to IRTCProfile2; a profile without that interface leaves the
  // result null.
  QueryInterfaceAs(static_cast<IUnknown*>(p.Get()), profile.Put());
  return profile;
}

ComPtr<IRTCProfile2> EngineFixture::Register(const std::string& user, const std::string& password, const Endpoint* on) {
  IRTCClient2* client = on ? on->client.Get() : client_.Get();
  RecordingSink* sink = on ? on->sink.Get() : sink_.Get();
  lab()->DropRegistration(user);  // a contact left by an earlier test would fork calls
  auto profile = RequestProfile(user, password, on);
  if (!profile) return profile;
  ComPtr<IRTCClientProvisioning2> prov;
  QueryInterfaceAs(client, prov.Put());
  EXPECT_EQ(prov->EnableProfileEx(profile.Get(), RTCRF_REGISTER_ALL, 0), S_OK);
  // Has matches any RTCRS_REGISTERED already recorded on this sink, so a second Register on the
  // same endpoint can return without waiting for a new one.
  EXPECT_TRUE(Eventually([&] { return sink->Has(RTCE_REGISTRATION_STATE_CHANGE, RTCRS_REGISTERED); }));
  return profile;
}

// Creates a session with no local URI and no profile, and AddParticipant to the target follows;
// the returned participant is dropped.
ComPtr<IRTCSession> EngineFixture::Call(const std::string& uri, const std::string& name, const Endpoint* on) {
  ComPtr<IRTCSession> s;
  IRTCClient2* client = on ? on->client.Get() : client_.Get();
  EXPECT_EQ(client->CreateSession(RTCST_PC_TO_PC, BStr(), nullptr, RTCCS_FAIL_ON_REDIRECT, s.Put()), S_OK);
  if (!s) return s;
  ComPtr<IRTCParticipant> p;
  EXPECT_EQ(s->AddParticipant(BStr::FromUtf8(uri), BStr::FromUtf8(name), p.Put()), S_OK);
  return s;
}

// Counts INCOMING session events already seen and returns the newest once one more arrives: with
// seen = 1 it waits for a second.
ComPtr<IRTCSession> EngineFixture::WaitIncoming(const Endpoint* on) {
  RecordingSink* sink = on ? on->sink.Get() : sink_.Get();
  auto incoming = [&] {
    std::vector<IRTCSession*> out;
    for (auto& e : sink->Of(RTCE_SESSION_STATE_CHANGE))
      if (e.state == RTCSS_INCOMING) out.push_back(e.session);
    return out;
  };
  size_t seen = incoming().size();
  bool ok = Eventually([&] { return incoming().size() > seen; });
  EXPECT_TRUE(ok) << "no incoming session";
  ComPtr<IRTCSession> s;
  // The raw pointer comes from a recorded event, which keeps the session alive while it is wrapped
  // here.
  if (ok) s = ComPtr<IRTCSession>(incoming().back());
  return s;
}

// Creates the control on first use; a user the lab does not know gets port 0 and fails the
// connected() expectation, but stays in the map.
LabPhoneControl& EngineFixture::Phone(const std::string& user) {
  auto& p = phones_[user];
  if (!p) {
    const LabPhone* lp = lab()->Phone(user);
    p = std::make_unique<LabPhoneControl>(lp ? lp->ctrlPort : 0);
    EXPECT_TRUE(p->connected()) << "phone " << user;
  }
  return *p;
}

// Starts at RTCSS_IDLE, so that is the answer whenever get_State leaves its output untouched.
int32_t EngineFixture::StateOf(IRTCSession* s) {
  RTC_SESSION_STATE st = RTCSS_IDLE;
  s->get_State(&st);
  return st;
}

}  // namespace qen::test
