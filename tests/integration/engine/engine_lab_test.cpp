// The liblinphone engine against real peers on loopback: kamailio as the
// registrar and proxy, baresip phones 202 and 204 (answer at once) and 203
// (answers on command).
#include "tests/integration/engine/engine_harness.h"

namespace qen::test {
namespace {

// The call runs during static initialization, before main starts any test, so the phone list is
// declared ahead of every fixture; the comma expression only gives that call a place at namespace
// scope.
const bool kLab = (UseSipLab({"202", "203:manual", "204"}), true);

// What the control does on RTCE_SESSION_REFERRED, from inside its handler:
// accept, then place the new call carrying the referrer and the cookie.
void PlaceReferredCallsOn(RecordingSink* sink, IRTCClient2* client, ComPtr<IRTCSession>* referred,
                          std::string* referTo, std::string* referredBy) {
  // The handler replaces any earlier onEvent on this sink and ignores every other event type. It
  // captures the output pointers by value, so what they point to must outlive the handler's use.
  sink->onEvent = [=](const Recorded& r) {
    if (r.type != RTCE_SESSION_REFERRED) return;
    ComPtr<IRTCSessionReferredEvent> e;
    // A failed ASSERT here returns from the handler only, not from the test; the test then fails
    // through its own wait timing out.
    ASSERT_EQ(QueryInterfaceAs(r.event.Get(), e.Put()), S_OK);
    BStr to, by, cookie;
    // The three getters' results are not checked; an empty string simply flows on into the new
    // call.
    e->get_ReferToURI(&to);
    e->get_ReferredByURI(&by);
    e->get_ReferCookie(&cookie);
    *referTo = to.Utf8();
    *referredBy = by.Utf8();
    // The referral is accepted first; only then is the new session created, and it is written
    // through `referred`, which the test polls for non-null.
    ASSERT_EQ(e->Accept(), S_OK);
    ASSERT_EQ(client->CreateSession(RTCST_PC_TO_PC, BStr(), nullptr, 0, referred->Put()), S_OK);
    ComPtr<IRTCSessionCallControl> cc;
    ASSERT_EQ(QueryInterfaceAs(static_cast<IUnknown*>(referred->Get()), cc.Put()), S_OK);
    // Referred-by and cookie are set on the new session before AddParticipant places it, so the
    // placed call already carries them. The receiving end can then read them back, as the
    // three-engine test does.
    ASSERT_EQ(cc->put_ReferredByURI(by), S_OK);
    ASSERT_EQ(cc->put_ReferCookie(cookie), S_OK);
    // The refer-to URI serves as both the address and the display name of the new participant.
    ASSERT_EQ((*referred)->AddParticipant(to, to, nullptr), S_OK);
  };
}

// Fixture for tests that need the running lab: it refuses to start without it and attaches to
// every phone before the test body runs.
class EngineLab : public EngineFixture {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so the base fixture is never set up when the
    // lab is missing.
    ASSERT_NE(lab(), nullptr) << "SIP lab not available";
    EngineFixture::SetUp();
    // Listen to every phone from the start: their events are pushed once only.
    for (const char* user : {"202", "203", "204"}) Phone(user);
  }
  // Waits until the session's latest state event is `state` (get_State runs ahead of delivery).
  bool Reached(IRTCSession* s, RTC_SESSION_STATE state, std::chrono::milliseconds limit = std::chrono::seconds(5),
               RecordingSink* sink = nullptr) {
    // Other engines made with AddClient report to their own sinks, so callers waiting on those
    // sessions must pass that sink.
    if (!sink) sink = sink_.Get();
    return Eventually(
        [&] {
          // Only the newest state counts: a call that went CONNECTED and then HOLD does not
          // satisfy a wait for CONNECTED until it returns there.
          auto states = sink->States(RTCE_SESSION_STATE_CHANGE, s);
          return !states.empty() && states.back() == state;
        },
        limit);
  }
  ComPtr<IRTCSessionCallControl> Control(IRTCSession* s) {
    ComPtr<IRTCSessionCallControl> cc;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_EQ(QueryInterfaceAs(static_cast<IUnknown*>(s), cc.Put()), S_OK);
    return cc;
  }
  void PlaceReferredCalls(ComPtr<IRTCSession>* referred, std::string* referTo, std::string* referredBy) {
    PlaceReferredCallsOn(sink_.Get(), client_.Get(), referred, referTo, referredBy);
  }
  // An established call from us to an auto-answering phone.
  ComPtr<IRTCSession> Connected(const std::string& user) {
    // Every connected call is placed as 201, so the registration happens on each use.
    Register("201", "pw201");
    auto s = Call(lab()->Uri(user));
    // A failure here is recorded but the session is still returned; callers only check that it is
    // non-null.
    EXPECT_TRUE(Reached(s.Get(), RTCSS_CONNECTED)) << "call to " << user;
    // Also waits for the phone's own report, so both ends agree the call is up before the test
    // goes on.
    EXPECT_TRUE(Eventually([&] { return Phone(user).Find("CALL_ESTABLISHED").has_value(); }));
    return s;
  }
};

// The vector is taken by value, so the caller's copy is untouched; std::erase drops every match,
// e.g. {INPROGRESS, INPROGRESS, CONNECTED} without INPROGRESS leaves {CONNECTED}.
std::vector<int32_t> Without(std::vector<int32_t> v, int32_t drop) {
  std::erase(v, drop);
  return v;
}

TEST_F(EngineLab, RegistersThenUnregistersOnDisable) {
  auto profile = Register("201", "pw201");
  ASSERT_TRUE(profile);
  // An exact sequence: a repeated REGISTERING or REGISTERED would fail the test.
  EXPECT_EQ(sink_->States(RTCE_REGISTRATION_STATE_CHANGE),
            (std::vector<int32_t>{RTCRS_REGISTERING, RTCRS_REGISTERED}));
  EXPECT_EQ(sink_->Of(RTCE_REGISTRATION_STATE_CHANGE).back().code, 200);
  // Checks the registrar's side too, not only what the engine reported.
  EXPECT_TRUE(lab()->IsRegistered("201"));

  ComPtr<IRTCClientProvisioning2> prov;
  QueryInterfaceAs(client_.Get(), prov.Put());
  ASSERT_EQ(prov->DisableProfile(profile.Get()), S_OK);
  // The full sequence is compared only once the final state has arrived; comparing earlier could
  // see a partial list.
  ASSERT_TRUE(Eventually([&] { return sink_->Has(RTCE_REGISTRATION_STATE_CHANGE, RTCRS_NOT_REGISTERED); }));
  EXPECT_EQ(sink_->States(RTCE_REGISTRATION_STATE_CHANGE),
            (std::vector<int32_t>{RTCRS_REGISTERING, RTCRS_REGISTERED, RTCRS_UNREGISTERING, RTCRS_NOT_REGISTERED}));
  EXPECT_FALSE(lab()->IsRegistered("201"));
}

TEST_F(EngineLab, WrongPasswordIsRejected) {
  // Clears any binding for 201 on the server before the attempt with bad credentials.
  lab()->DropRegistration("201");
  auto profile = RequestProfile("201", "not-the-password");
  ASSERT_TRUE(profile);
  ComPtr<IRTCClientProvisioning2> prov;
  QueryInterfaceAs(client_.Get(), prov.Put());
  // RequestProfile only yields the profile; registration starts when it is enabled with the
  // register flag.
  ASSERT_EQ(prov->EnableProfileEx(profile.Get(), RTCRF_REGISTER_ALL, 0), S_OK);
  ASSERT_TRUE(Eventually([&] { return sink_->Has(RTCE_REGISTRATION_STATE_CHANGE, RTCRS_REJECTED); }));
  auto rejected = sink_->Of(RTCE_REGISTRATION_STATE_CHANGE).back();
  // The rejection carries the registrar's status code, 403 here.
  EXPECT_EQ(rejected.code, 403);
  EXPECT_FALSE(sink_->Has(RTCE_REGISTRATION_STATE_CHANGE, RTCRS_REGISTERED));
  // The host logs off after a rejection: nothing more is reported for it.
  ASSERT_EQ(prov->DisableProfile(profile.Get()), S_OK);
  // A 200 ms window lets any late event arrive before the last state is checked.
  Run(std::chrono::milliseconds(200));
  EXPECT_EQ(sink_->States(RTCE_REGISTRATION_STATE_CHANGE).back(), RTCRS_REJECTED);
}

TEST_F(EngineLab, RegistrationTheServerRefusesLaterIsLoggedOff) {
  // The destructor runs however the test exits, including an early ASSERT return, so the server is
  // put back to allowing 201 and a 3600 s maximum expiry for later tests.
  struct Restore {
    SipLab* lab;
    ~Restore() {
      lab->DenyUser("201", false);
      lab->SetMaxExpires(3600);
    }
  } restore{lab()};
  ASSERT_TRUE(lab()->SetMaxExpires(2));  // the refresh comes within two seconds
  ASSERT_TRUE(Register("201", "pw201"));
  // Denied only after a successful registration, so it is the next refresh that is refused.
  ASSERT_TRUE(lab()->DenyUser("201", true));
  // Eight seconds leaves room for the refresh that the two-second expiry forces.
  ASSERT_TRUE(Eventually([&] { return sink_->Has(RTCE_REGISTRATION_STATE_CHANGE, RTCRS_LOGGED_OFF); },
                         std::chrono::seconds(8)));
  // A refused refresh after REGISTERED is reported as LOGGED_OFF, never as REJECTED.
  EXPECT_FALSE(sink_->Has(RTCE_REGISTRATION_STATE_CHANGE, RTCRS_REJECTED));
}

TEST_F(EngineLab, OutgoingCallRingsConnectsAndCarriesDtmfHoldAndHangup) {
  Register("201", "pw201");
  // 203 answers only on command, so the test can watch the ringing phase before accepting.
  auto& bob = Phone("203");
  auto s = Call(lab()->Uri("203"), "Bob");
  ASSERT_TRUE(s);
  ASSERT_TRUE(Eventually([&] { return bob.Find("CALL_INCOMING").has_value(); }));
  // Looks for an in-progress event whose text is the 180 reason phrase, not just any progress
  // state.
  ASSERT_TRUE(Eventually([&] {
    for (auto& e : sink_->Of(RTCE_SESSION_STATE_CHANGE, s.Get()))
      if (e.state == RTCSS_INPROGRESS && e.text == "Ringing") return true;
    return false;
  })) << "no \"Ringing\" progress";

  ASSERT_TRUE(bob.Command("accept").has_value());
  ASSERT_TRUE(Reached(s.Get(), RTCSS_CONNECTED));
  // The 100 ms pause lets stray late state events arrive before the states are counted.
  Run(std::chrono::milliseconds(100));
  auto states = sink_->States(RTCE_SESSION_STATE_CHANGE, s.Get());
  // With the progress states removed, exactly one CONNECTED must remain: no duplicate and nothing
  // else.
  EXPECT_EQ(Without(states, RTCSS_INPROGRESS), (std::vector<int32_t>{RTCSS_CONNECTED}))
      << "connected once, after progress only";
  // Every state event in the sink must belong to this one session object.
  for (auto& e : sink_->Of(RTCE_SESSION_STATE_CHANGE)) EXPECT_EQ(e.session, s.Get()) << "one session object per call";
  EXPECT_TRUE(sink_->Has(RTCE_PARTICIPANT_STATE_CHANGE, RTCPS_CONNECTED, s.Get()));

  int32_t active = 0;
  EXPECT_EQ(client_->get_ActiveMedia(&active), S_OK);
  // While the call is up, both audio directions are reported as active.
  EXPECT_EQ(active, RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE);
  ASSERT_TRUE(Eventually([&] { return sink_->Of(RTCE_INTENSITY).size() >= 2; }));
  // Every meter event uses the 0 to 100 scale, and its level must stay within it.
  for (auto& e : sink_->Of(RTCE_INTENSITY)) {
    EXPECT_EQ(e.min, 0);
    EXPECT_EQ(e.max, 100);
    EXPECT_TRUE(e.media >= 0 && e.media <= 100);
  }
  // A non-zero speaker level shows that audio from the phone is actually being received.
  ASSERT_TRUE(Eventually([&] {
    for (auto& e : sink_->Of(RTCE_INTENSITY))
      if (e.direction == RTCAD_SPEAKER && e.media > 0) return true;
    return false;
  })) << "the meter hears the phone's tone";
  // While a call holds the media, the tuning wizard is refused; the local tests show it starting
  // when no call exists.
  EXPECT_EQ(client_->InvokeTuningWizard(0), RTC_E_MEDIA_CONTROLLER_STATE);

  // Each key must reach the phone as its own DTMF start event carrying that character.
  ASSERT_EQ(client_->SendDTMF(RTC_DTMF_5), S_OK);
  ASSERT_TRUE(Eventually([&] { return bob.Find("CALL_DTMF_START", "5").has_value(); }));
  ASSERT_EQ(client_->SendDTMF(RTC_DTMF_POUND), S_OK);
  ASSERT_TRUE(Eventually([&] { return bob.Find("CALL_DTMF_START", "#").has_value(); }));

  auto cc = Control(s.Get());
  size_t offers = 0;
  // Each hold or resume re-INVITE shows up at the phone as one remote SDP offer; adding the bool
  // counts it as 1 or 0.
  auto countOffers = [&] {
    size_t n = 0;
    for (auto& e : bob.events()) n += e.value("type", "") == "CALL_REMOTE_SDP" && e.value("param", "") == "offer";
    return n;
  };
  // The baseline is taken before each request so that only the offer it causes is counted.
  offers = countOffers();
  ASSERT_EQ(cc->Hold(0), S_OK);
  ASSERT_TRUE(Reached(s.Get(), RTCSS_HOLD));
  EXPECT_GT(countOffers(), offers) << "the phone saw no hold re-INVITE";
  // A second hold on a call already held still returns S_OK.
  EXPECT_EQ(cc->Hold(0), S_OK) << "holding a held call is harmless";
  offers = countOffers();
  ASSERT_EQ(cc->UnHold(0), S_OK);
  ASSERT_TRUE(Reached(s.Get(), RTCSS_CONNECTED));
  EXPECT_GT(countOffers(), offers) << "the phone saw no resume re-INVITE";

  ASSERT_EQ(s->Terminate(RTCTR_NORMAL), S_OK);
  ASSERT_TRUE(Reached(s.Get(), RTCSS_DISCONNECTED));
  ASSERT_TRUE(Eventually([&] { return bob.Find("CALL_CLOSED").has_value(); }));
  // Ending the call also reports that media stopped.
  EXPECT_TRUE(sink_->Has(RTCE_MEDIA, RTCMET_STOPPED));
}

TEST_F(EngineLab, OutgoingCallRefusedByThePhoneEndsWithItsAnswer) {
  Register("201", "pw201");
  auto& bob = Phone("203");
  auto s = Call(lab()->Uri("203"));
  ASSERT_TRUE(Eventually([&] { return bob.Find("CALL_INCOMING").has_value(); }));
  ASSERT_TRUE(bob.Command("hangup").has_value());  // 486 Busy Here while ringing
  ASSERT_TRUE(Reached(s.Get(), RTCSS_DISCONNECTED));
  // The last state event of the session carries the phone's status code and a non-empty reason
  // phrase.
  auto end = sink_->Of(RTCE_SESSION_STATE_CHANGE, s.Get()).back();
  EXPECT_EQ(end.code, 486);
  ASSERT_TRUE(end.text.has_value());
  EXPECT_FALSE(end.text->empty());
  // The participant reaches DISCONNECTED as well as the session.
  EXPECT_TRUE(sink_->Has(RTCE_PARTICIPANT_STATE_CHANGE, RTCPS_DISCONNECTED, s.Get()));
}

TEST_F(EngineLab, IncomingCallIsOfferedWithTheCallerAndAnswered) {
  Register("201", "pw201");
  auto& alice = Phone("202");
  // Here the phone is the caller, dialing us.
  ASSERT_TRUE(alice.Command("dial", lab()->Uri("201")).has_value());
  auto s = WaitIncoming();
  ASSERT_TRUE(s);

  ComPtr<IRTCEnumParticipants> en;
  ASSERT_EQ(s->EnumerateParticipants(en.Put()), S_OK);
  IRTCParticipant* p = nullptr;
  ULONG n = 0;
  // Next hands over a reference, which Attach takes ownership of so that it is released with the
  // ComPtr.
  ASSERT_EQ(en->Next(1, &p, &n), S_OK);
  ComPtr<IRTCParticipant> participant = ComPtr<IRTCParticipant>::Attach(p);
  BStr uri, name;
  EXPECT_EQ(participant->get_UserURI(&uri), S_OK);
  // The caller's URI as seen by the engine must contain the phone's address.
  EXPECT_NE(uri.Utf8().find("sip:202@127.0.0.1"), std::string::npos) << uri.Utf8();
  EXPECT_EQ(participant->get_Name(&name), S_OK);
  // A second Next returning S_FALSE shows there was only one participant.
  EXPECT_EQ(en->Next(1, &p, &n), S_FALSE) << "one participant";
  // Starts at TRUE so that the check proves the getter wrote FALSE.
  VARIANT_BOOL referred = VARIANT_TRUE;
  EXPECT_EQ(Control(s.Get())->get_IsReferred(&referred), S_OK);
  EXPECT_EQ(referred, VARIANT_FALSE);

  ASSERT_EQ(s->Answer(), S_OK);
  ASSERT_TRUE(Reached(s.Get(), RTCSS_CONNECTED));
  // An offered call that is answered goes through exactly these three states.
  EXPECT_EQ(sink_->States(RTCE_SESSION_STATE_CHANGE, s.Get()),
            (std::vector<int32_t>{RTCSS_INCOMING, RTCSS_ANSWERING, RTCSS_CONNECTED}));
  ASSERT_TRUE(Eventually([&] { return alice.Find("CALL_ESTABLISHED").has_value(); }));
  // Answering a connected call is refused with the session-state error.
  EXPECT_EQ(s->Answer(), RTC_E_INVALID_SESSION_STATE);

  ASSERT_TRUE(alice.Command("hangup").has_value());
  ASSERT_TRUE(Reached(s.Get(), RTCSS_DISCONNECTED));
}

TEST_F(EngineLab, RefusedCallReachesTheCallerWithTheMatchingAnswer) {
  Register("201", "pw201");
  auto& alice = Phone("202");
  // Each reason we end an offered call with must reach the caller as this SIP status: 603, 486 or
  // 480.
  const struct {
    RTC_TERMINATE_REASON reason;
    const char* code;
  } cases[] = {{RTCTR_REJECT, "603"}, {RTCTR_BUSY, "486"}, {RTCTR_DND, "480"}};
  for (auto& c : cases) {
    // Tags any failure inside the loop with the status code of the current case.
    SCOPED_TRACE(c.code);
    // Events are cleared each round, so Find sees only this round's close and not the previous
    // one's.
    alice.ClearEvents();
    ASSERT_TRUE(alice.Command("dial", lab()->Uri("201")).has_value());
    auto s = WaitIncoming();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Terminate(c.reason), S_OK);
    ASSERT_TRUE(Eventually([&] { return alice.Find("CALL_CLOSED").has_value(); }));
    // On failure, prints the whole closing event the phone reported.
    EXPECT_TRUE(alice.Find("CALL_CLOSED", c.code).has_value()) << alice.Find("CALL_CLOSED")->dump();
    // Our session must end before the next round dials again.
    ASSERT_TRUE(Reached(s.Get(), RTCSS_DISCONNECTED));
  }
}

TEST_F(EngineLab, HoldAskedAsTheCallConnectsIsCarriedOut) {
  // The control holds a call that connects on a line that is not the current
  // one, from inside the connected event, while the answer may still settle.
  Register("201", "pw201");
  // s is captured by reference and is null until WaitIncoming returns, so only the connected event
  // of the answered call triggers the hold.
  ComPtr<IRTCSession> s;
  // E_FAIL is left in place if the handler never ran the hold.
  HRESULT holdResult = E_FAIL;
  sink_->onEvent = [&](const Recorded& r) {
    if (r.type == RTCE_SESSION_STATE_CHANGE && r.state == RTCSS_CONNECTED && r.session == s.Get()) {
      ComPtr<IRTCSessionCallControl> cc;
      QueryInterfaceAs(static_cast<IUnknown*>(r.session), cc.Put());
      // Hold is called from inside the event handler, before the handler returns to the engine.
      holdResult = cc->Hold(0);
    }
  };
  ASSERT_TRUE(Phone("202").Command("dial", lab()->Uri("201")).has_value());
  s = WaitIncoming();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Answer(), S_OK);
  // The hold must actually take effect, not just be accepted.
  ASSERT_TRUE(Reached(s.Get(), RTCSS_HOLD));
  EXPECT_EQ(holdResult, S_OK);
}

TEST_F(EngineLab, CallerGivingUpEndsTheOfferedSession) {
  Register("201", "pw201");
  auto& alice = Phone("202");
  ASSERT_TRUE(alice.Command("dial", lab()->Uri("201")).has_value());
  auto s = WaitIncoming();
  ASSERT_TRUE(s);
  ASSERT_TRUE(alice.Command("hangup").has_value());  // CANCEL
  ASSERT_TRUE(Reached(s.Get(), RTCSS_DISCONNECTED));
  // An offered call the caller has cancelled can no longer be answered.
  EXPECT_EQ(s->Answer(), RTC_E_INVALID_SESSION_STATE);
}

TEST_F(EngineLab, TransferOutHandsTheCallToTheTarget) {
  // 202 answers at once, so the call is connected without a command.
  auto s = Connected("202");
  ASSERT_TRUE(s);
  auto& target = Phone("204");
  // The transfer carries the cookie "c1".
  ASSERT_EQ(Control(s.Get())->Refer(BStr::FromUtf8(lab()->Uri("204")), BStr::FromUtf8("c1")), S_OK);
  ASSERT_TRUE(Eventually([&] { return sink_->Has(RTCE_SESSION_REFER_STATUS, RTCSRS_DONE, s.Get()); }));
  auto statuses = sink_->States(RTCE_SESSION_REFER_STATUS, s.Get());
  ASSERT_FALSE(statuses.empty());
  // The referral is reported as REFERRING first and DONE last; any states between them are not
  // checked.
  EXPECT_EQ(statuses.front(), RTCSRS_REFERRING);
  EXPECT_EQ(statuses.back(), RTCSRS_DONE);
  // Our session passes through the REFER state on the way.
  EXPECT_TRUE(sink_->Has(RTCE_SESSION_STATE_CHANGE, RTCSS_REFER, s.Get()));
  // The target must end up in a call with the transferred party, 202, not with us.
  ASSERT_TRUE(Eventually([&] { return target.Find("CALL_ESTABLISHED", "202").has_value(); }));
  // Once the transfer is done, our leg ends.
  ASSERT_TRUE(Reached(s.Get(), RTCSS_DISCONNECTED));
}

TEST_F(EngineLab, TransferRequestFromThePeerPlacesTheReferredCall) {
  auto s = Connected("202");
  ASSERT_TRUE(s);
  auto& target = Phone("204");
  ComPtr<IRTCSession> referred;
  std::string referTo, referredBy;
  // The handler is installed before the phone asks for the transfer, since each event is delivered
  // only once.
  PlaceReferredCalls(&referred, &referTo, &referredBy);
  ASSERT_TRUE(Phone("202").Command("transfer", lab()->Uri("204")).has_value());
  // The `referred &&` guard keeps Reached off a null session until the handler has created it; a
  // zero limit is enough because Eventually repeats the check.
  ASSERT_TRUE(Eventually([&] { return referred && Reached(referred.Get(), RTCSS_CONNECTED, std::chrono::milliseconds(0)); }));
  EXPECT_NE(referTo.find("204"), std::string::npos) << referTo;
  EXPECT_NE(referredBy.find("202"), std::string::npos) << referredBy;
  // The referred call is a new session, not the old one reused.
  EXPECT_NE(referred.Get(), s.Get());
  EXPECT_TRUE(sink_->Has(RTCE_SESSION_STATE_CHANGE, RTCSS_REFER, s.Get()));
  // The target must be in a call with us, 201, since we placed the referred call.
  ASSERT_TRUE(Eventually([&] { return target.Find("CALL_ESTABLISHED", "201").has_value(); }));
  // No state event may belong to any session other than the original call and the referred one.
  for (auto& e : sink_->Of(RTCE_SESSION_STATE_CHANGE))
    EXPECT_TRUE(e.session == s.Get() || e.session == referred.Get());
}

TEST_F(EngineLab, HoldByTheFarEndKeepsTheCallConnected) {
  auto s = Connected("202");
  ASSERT_TRUE(s);
  // Counts +1 for each audio-receive STARTED and -1 for any other state, e.g. STARTED, STOPPED,
  // STARTED gives 1.
  auto receiving = [&] {
    int n = 0;
    for (auto& e : sink_->Of(RTCE_MEDIA))
      if (e.media == RTCMT_AUDIO_RECEIVE) n += e.state == RTCMET_STARTED ? 1 : -1;
    return n;
  };
  // After connecting, exactly one receive stream is running.
  ASSERT_EQ(receiving(), 1);
  ASSERT_TRUE(Phone("202").Command("hold").has_value());
  ASSERT_TRUE(Eventually([&] { return receiving() == 0; })) << "media stops while held";
  // A hold by the far end stops media but leaves the session CONNECTED.
  EXPECT_EQ(StateOf(s.Get()), RTCSS_CONNECTED);
  EXPECT_FALSE(sink_->Has(RTCE_SESSION_STATE_CHANGE, RTCSS_HOLD, s.Get())) << "HOLD is for our own hold";
  // UnHold returns S_OK even though we hold nothing.
  EXPECT_EQ(Control(s.Get())->UnHold(0), S_OK) << "nothing of ours to resume";
  ASSERT_TRUE(Phone("202").Command("resume").has_value());
  ASSERT_TRUE(Eventually([&] { return receiving() == 1; }));
  EXPECT_EQ(sink_->States(RTCE_SESSION_STATE_CHANGE, s.Get()).back(), RTCSS_CONNECTED);
}

// Three engines: we (201) transfer our call with 205 to 207. 205 places the
// referred call from its handler; 207 learns who referred it.
TEST_F(EngineLab, ReferredCallReachesTheTargetWithTheReferrer) {
  // Each extra engine has its own client and its own sink, so waits on its sessions must pass that
  // sink.
  auto transferee = AddClient(TestOptions());
  auto target = AddClient(TestOptions());
  ASSERT_TRUE(Register("205", "pw205", &transferee));
  ASSERT_TRUE(Register("207", "pw207", &target));
  ASSERT_TRUE(Register("201", "pw201"));
  ComPtr<IRTCSession> referred;
  std::string referTo, referredBy;
  // The handler goes on the transferee's sink and uses the transferee's client, so it is 205 that
  // places the referred call.
  PlaceReferredCallsOn(transferee.sink.Get(), transferee.client.Get(), &referred, &referTo, &referredBy);

  auto s = Call(lab()->Uri("205"));
  auto offered = WaitIncoming(&transferee);
  ASSERT_TRUE(offered);
  ASSERT_EQ(offered->Answer(), S_OK);
  ASSERT_TRUE(Reached(s.Get(), RTCSS_CONNECTED));
  // An empty cookie: only the referrer is expected to reach the target.
  ASSERT_EQ(Control(s.Get())->Refer(BStr::FromUtf8(lab()->Uri("207")), BStr()), S_OK);

  auto t = WaitIncoming(&target);
  ASSERT_TRUE(t);
  // referredBy was filled in by the transferee's handler, from the REFER it received.
  EXPECT_NE(referredBy.find("sip:201@"), std::string::npos) << referredBy;
  ComPtr<IRTCSessionCallControl> cc = Control(t.Get());
  // Starts at FALSE so that the check proves the getter wrote TRUE.
  VARIANT_BOOL isReferred = VARIANT_FALSE;
  ASSERT_EQ(cc->get_IsReferred(&isReferred), S_OK);
  EXPECT_EQ(isReferred, VARIANT_TRUE);
  BStr by;
  ASSERT_EQ(cc->get_ReferredByURI(&by), S_OK);
  EXPECT_NE(by.Utf8().find("sip:201@"), std::string::npos) << by.Utf8();
  ASSERT_EQ(t->Answer(), S_OK);
  // Each engine's session is awaited on that engine's own sink.
  EXPECT_TRUE(Reached(t.Get(), RTCSS_CONNECTED, std::chrono::seconds(5), target.sink.Get()));
  EXPECT_TRUE(Reached(referred.Get(), RTCSS_CONNECTED, std::chrono::seconds(5), transferee.sink.Get()));
  // Our side learns the transfer completed, and then our call ends.
  EXPECT_TRUE(Eventually([&] { return sink_->Has(RTCE_SESSION_REFER_STATUS, RTCSRS_DONE, s.Get()); }));
  EXPECT_TRUE(Reached(s.Get(), RTCSS_DISCONNECTED));
}

TEST_F(EngineLab, DtmfByInfoNeverSwallowsAFollowingRefer) {
  auto o = TestOptions();
  // This engine sends DTMF as SIP INFO requests instead of in the media.
  o.dtmfByInfo = true;
  auto info = AddClient(o);
  ASSERT_TRUE(Register("206", "pw206", &info));
  // The call goes from the INFO engine, as 206, to 202, which answers at once.
  auto s = Call(lab()->Uri("202"), "", &info);
  ASSERT_TRUE(Reached(s.Get(), RTCSS_CONNECTED, std::chrono::seconds(5), info.sink.Get()));
  auto& target = Phone("204");
  // The INFO is still unanswered when the transfer is asked for.
  ASSERT_EQ(info.client->SendDTMF(RTC_DTMF_7), S_OK);
  // The refer is asked for at once, with no wait for the INFO to be answered.
  ASSERT_EQ(Control(s.Get())->Refer(BStr::FromUtf8(lab()->Uri("204")), BStr()), S_OK);
  ASSERT_TRUE(Eventually([&] { return info.sink->Has(RTCE_SESSION_REFER_STATUS, RTCSRS_DONE, s.Get()); }))
      << "the REFER was lost behind the INFO";
  EXPECT_TRUE(Eventually([&] { return target.Find("CALL_ESTABLISHED", "202").has_value(); }));
}

TEST_F(EngineLab, ForwardRedirectsTheCallerToTheTarget) {
  Register("201", "pw201");
  auto& alice = Phone("202");
  auto& target = Phone("204");
  ASSERT_TRUE(alice.Command("dial", lab()->Uri("201")).has_value());
  auto s = WaitIncoming();
  ASSERT_TRUE(s);
  // Forward applies to a call still being offered; the caller is redirected instead of being
  // answered by us.
  ASSERT_EQ(Control(s.Get())->Forward(BStr::FromUtf8(lab()->Uri("204"))), S_OK);
  ASSERT_TRUE(Reached(s.Get(), RTCSS_DISCONNECTED));
  // baresip follows the 302 Moved Temporarily on its own.
  ASSERT_TRUE(Eventually([&] { return target.Find("CALL_ESTABLISHED", "202").has_value(); }));
  // The caller's call never closes: it goes on to the target.
  EXPECT_FALSE(alice.Find("CALL_CLOSED").has_value());
}

TEST_F(EngineLab, PrepareForShutdownEndsCallsAndRegistrationThenReportsCleanupDone) {
  auto s = Connected("202");
  ASSERT_TRUE(s);
  // The result arrives later as an event; the test then waits for it.
  ASSERT_EQ(client_->PrepareForShutdown(), S_OK);
  ASSERT_TRUE(Eventually([&] { return sink_->Has(RTCE_CLIENT, RTCCET_ASYNC_CLEANUP_DONE); }));
  // By the time cleanup is reported done, the call has ended and the registration is gone on both
  // ends.
  EXPECT_EQ(StateOf(s.Get()), RTCSS_DISCONNECTED);
  EXPECT_EQ(sink_->States(RTCE_REGISTRATION_STATE_CHANGE).back(), RTCRS_NOT_REGISTERED);
  EXPECT_FALSE(lab()->IsRegistered("201"));
  ASSERT_TRUE(Eventually([&] { return Phone("202").Find("CALL_CLOSED").has_value(); }));
  // Shutdown follows the completed handshake.
  EXPECT_EQ(client_->Shutdown(), S_OK);
}

}  // namespace
}  // namespace qen::test
