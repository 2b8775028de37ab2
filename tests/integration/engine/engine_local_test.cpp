// The liblinphone engine on its own (no peers): provisioning, devices, rings,
// the wave player, tuning and the shutdown handshake.
#include <filesystem>

#include "tests/integration/engine/engine_harness.h"

namespace qen::test {
namespace {

using EngineLocal = EngineFixture;

TEST_F(EngineLocal, GetProfileAcceptsTheThreeTransportsOnlyAndAnswersByEvent) {
  ComPtr<IRTCClientProvisioning2> prov;
  ASSERT_EQ(QueryInterfaceAs(client_.Get(), prov.Put()), S_OK);
  const struct {
    int32_t transport;
    HRESULT expected;
  } cases[] = {{RTCTR_UDP, S_OK}, {RTCTR_TCP, S_OK}, {RTCTR_TLS, S_OK}, {0, E_INVALIDARG}, {3, E_INVALIDARG}, {8, E_INVALIDARG}};
  for (auto& c : cases) {
    EXPECT_EQ(prov->GetProfile(BStr::FromUtf8("alice"), BStr::FromUtf8("secret"), BStr::FromUtf8("201@127.0.0.1:5999"),
                               BStr::FromUtf8("127.0.0.1:5999"), c.transport, 77),
              c.expected)
        << "transport " << c.transport;
  }
  // The accepted requests produce no event during the call itself; their answers arrive later
  // through the loop.
  EXPECT_TRUE(sink_->events.empty()) << "answers come later, through the loop";
  ASSERT_TRUE(Eventually([&] { return sink_->Of(RTCE_PROFILE).size() == 3; }));
  // The extra 50 ms would catch a duplicate answer arriving after the third.
  Run(std::chrono::milliseconds(50));
  EXPECT_EQ(sink_->Of(RTCE_PROFILE).size(), 3u) << "one event per accepted request";

  ComPtr<IRTCProfileEvent2> e;
  ASSERT_EQ(QueryInterfaceAs(sink_->Of(RTCE_PROFILE).front().event.Get(), e.Put()), S_OK);
  RTC_PROFILE_EVENT_TYPE type;
  int32_t status = -1;
  intptr_t cookie = 0;
  ASSERT_EQ(e->get_EventType(&type), S_OK);
  ASSERT_EQ(e->get_StatusCode(&status), S_OK);
  ASSERT_EQ(e->get_Cookie(&cookie), S_OK);
  EXPECT_EQ(type, RTCPFET_PROFILE_GET);
  // A status of 0 means success here.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cookie, 77);
  ComPtr<IRTCProfile> p;
  ASSERT_EQ(e->get_Profile(p.Put()), S_OK);
  ComPtr<IRTCProfile2> p2;
  ASSERT_EQ(QueryInterfaceAs(static_cast<IUnknown*>(p.Get()), p2.Put()), S_OK);
  BStr account, uri;
  EXPECT_EQ(p2->get_UserAccount(&account), S_OK);
  EXPECT_EQ(p2->get_UserURI(&uri), S_OK);
  EXPECT_EQ(account.Utf8(), "alice");
  // The URI reads back exactly as given, with no scheme added.
  EXPECT_EQ(uri.Utf8(), "201@127.0.0.1:5999");
  EXPECT_EQ(p2->put_AllowedAuth(RTCAU_DIGEST), S_OK);
  // Only digest authentication is accepted; the raw value 1 is refused.
  EXPECT_EQ(p2->put_AllowedAuth(1), E_INVALIDARG) << "digest only";
}

TEST_F(EngineLocal, VolumeAndMuteReadBackWhatWasPut) {
  for (RTC_AUDIO_DEVICE d : {RTCAD_SPEAKER, RTCAD_MICROPHONE}) {
    // The accepted range runs from 0 to 65535, checked at both ends and around its middle.
    for (int32_t v : {0, 1, 32767, 32768, 65535}) {
      ASSERT_EQ(client_->put_Volume(d, v), S_OK);
      int32_t got = -1;
      ASSERT_EQ(client_->get_Volume(d, &got), S_OK);
      EXPECT_EQ(got, v) << "device " << d;
    }
    // Values just outside the range, -1 and 65536, are refused.
    for (int32_t bad : {-1, 65536}) EXPECT_EQ(client_->put_Volume(d, bad), E_INVALIDARG);
    int32_t kept = -1;
    client_->get_Volume(d, &kept);
    // 65535 was the last accepted value, so it must survive the two refused puts.
    EXPECT_EQ(kept, 65535) << "a refused volume changes nothing";
    for (VARIANT_BOOL m : {VARIANT_TRUE, VARIANT_FALSE}) {
      ASSERT_EQ(client_->put_AudioMuted(d, m), S_OK);
      // Starts at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the check proves
      // the getter wrote a value.
      VARIANT_BOOL got = 1;
      ASSERT_EQ(client_->get_AudioMuted(d, &got), S_OK);
      EXPECT_EQ(got, m);
    }
  }
  // Only the speaker and microphone devices are accepted; the raw value 2 is refused.
  EXPECT_EQ(client_->put_Volume(static_cast<RTC_AUDIO_DEVICE>(2), 1), E_INVALIDARG);
  int32_t caps = 0;
  ASSERT_EQ(client_->get_MediaCapabilities(&caps), S_OK);
  // The mask checks that both audio directions are supported and allows further capability bits.
  EXPECT_EQ(caps & (RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE), RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE);
  int32_t active = -1;
  ASSERT_EQ(client_->get_ActiveMedia(&active), S_OK);
  EXPECT_EQ(active, 0) << "no call, no media";
}

TEST_F(EngineLocal, RingsAndTheWavePlayerPlayOurShippedSounds) {
  EXPECT_EQ(client_->PlayRing(RTCRT_PHONE, VARIANT_TRUE), S_OK);
  // Starting a ring that is already playing succeeds again.
  EXPECT_EQ(client_->PlayRing(RTCRT_PHONE, VARIANT_TRUE), S_OK) << "a second start restarts it";
  EXPECT_EQ(client_->PlayRing(RTCRT_MESSAGE, VARIANT_TRUE), S_OK);
  Run(std::chrono::milliseconds(100));
  EXPECT_EQ(client_->PlayRing(RTCRT_PHONE, VARIANT_FALSE), S_OK);
  // A raw value outside the named ring types is refused.
  EXPECT_EQ(client_->PlayRing(static_cast<RTC_RING_TYPE>(7), VARIANT_TRUE), E_INVALIDARG);

  // This player is bound to the running client.
  auto player = CreateLinphoneWavePlayer(client_.Get());
  ASSERT_TRUE(player);
  std::string beep = SourceDir() + "/Sounds/Waiting_Ring.wav";
  ASSERT_TRUE(std::filesystem::exists(beep));
  EXPECT_TRUE(player->Play(beep));
  // A second sound may start while the first still plays.
  EXPECT_TRUE(player->Play(beep)) << "two at once";
  // A missing file makes Play return false.
  EXPECT_FALSE(player->Play(SourceDir() + "/Sounds/no-such-file.wav"));
  Run(std::chrono::milliseconds(100));
  player->CloseAll();
  client_->Shutdown();
  // After CloseAll and Shutdown, Play returns false.
  EXPECT_FALSE(player->Play(beep)) << "nothing plays once the engine is down";
}

TEST_F(EngineLocal, FactoryWavePlayerPlaysThroughTheRunningClient) {
  // The control's environment makes its player before any client exists.
  auto factory = CreateLinphoneEngineFactory(TestOptions());
  // Made from the factory alone, this player finds the client once one exists.
  auto player = CreateLinphoneWavePlayer(*factory);
  ASSERT_TRUE(player);
  std::string beep = SourceDir() + "/Sounds/Waiting_Ring.wav";
  // Before any client exists, Play returns false.
  EXPECT_FALSE(player->Play(beep)) << "no client yet";
  ComPtr<IRTCClient2> c;
  ASSERT_EQ(factory->CreateClient(loop_, c.Put()), S_OK);
  // A client that exists but has not been initialized is not enough for Play.
  EXPECT_FALSE(player->Play(beep)) << "not initialized";
  ASSERT_EQ(c->InitializeEx(0), S_OK);
  // Once the client is initialized, the same player plays.
  EXPECT_TRUE(player->Play(beep));
  Run(std::chrono::milliseconds(50));
  player->CloseAll();
  ASSERT_EQ(c->Shutdown(), S_OK);
  EXPECT_FALSE(player->Play(beep));
  c.Reset();
  // With the client released, Play still returns false.
  EXPECT_FALSE(player->Play(beep)) << "client gone";
  player->CloseAll();
}

TEST_F(EngineLocal, TuningRunsOnceAtATimeAndReportsADeviceChange) {
  ASSERT_EQ(client_->InvokeTuningWizard(0), S_OK);
  // A second wizard while one is running is refused with the media-controller state error.
  EXPECT_EQ(client_->InvokeTuningWizard(0), RTC_E_MEDIA_CONTROLLER_STATE);
  // The run ends with a device-change event; ten seconds leaves room for the whole run.
  ASSERT_TRUE(Eventually([&] { return sink_->Has(RTCE_CLIENT, RTCCET_DEVICE_CHANGE); }, std::chrono::seconds(10)));
  EXPECT_EQ(client_->InvokeTuningWizard(0), S_OK) << "free again once done";
}

TEST_F(EngineLocal, SessionsRefuseWhatTheyCannotDo) {
  ComPtr<IRTCSession> im;
  // IM sessions are not implemented; only PC-to-PC calls are created.
  EXPECT_EQ(client_->CreateSession(RTCST_IM, BStr(), nullptr, 0, im.Put()), E_NOTIMPL);
  ComPtr<IRTCSession> s;
  // The fail-on-redirect flag is accepted when the session is created.
  ASSERT_EQ(client_->CreateSession(RTCST_PC_TO_PC, BStr(), nullptr, RTCCS_FAIL_ON_REDIRECT, s.Put()), S_OK);
  // An empty URI is refused before any call is placed.
  EXPECT_EQ(s->AddParticipant(BStr(), BStr(), nullptr), RTC_E_INVALID_SIP_URL);
  // A session we never placed has nothing to answer, hold or refer.
  EXPECT_EQ(s->Answer(), RTC_E_INVALID_SESSION_STATE);
  ComPtr<IRTCSessionCallControl> cc;
  ASSERT_EQ(QueryInterfaceAs(static_cast<IUnknown*>(s.Get()), cc.Put()), S_OK);
  EXPECT_EQ(cc->Hold(0), RTC_E_INVALID_SESSION_STATE);
  EXPECT_EQ(cc->Refer(BStr::FromUtf8("sip:1@127.0.0.1"), BStr()), RTC_E_INVALID_SESSION_STATE);
  // A session never placed still ends the way every session does.
  ASSERT_EQ(s->Terminate(RTCTR_NORMAL), S_OK);
  // Terminate on that session still ends with a DISCONNECTED event.
  ASSERT_TRUE(Eventually([&] { return sink_->Has(RTCE_SESSION_STATE_CHANGE, RTCSS_DISCONNECTED, s.Get()); }));
  // A raw value outside the named tones is refused.
  EXPECT_EQ(client_->SendDTMF(static_cast<RTC_DTMF>(42)), E_INVALIDARG);
  // With session events filtered out, the next end goes unheard.
  ASSERT_EQ(client_->put_EventFilter(RTCEF_ALL & ~(1 << RTCE_SESSION_STATE_CHANGE)), S_OK);
  ComPtr<IRTCSession> quiet;
  ASSERT_EQ(client_->CreateSession(RTCST_PC_TO_PC, BStr(), nullptr, 0, quiet.Put()), S_OK);
  ASSERT_EQ(quiet->Terminate(RTCTR_NORMAL), S_OK);
  // The 50 ms pause gives the filtered event time to appear if it were not filtered.
  Run(std::chrono::milliseconds(50));
  EXPECT_FALSE(sink_->Has(RTCE_SESSION_STATE_CHANGE, RTCSS_DISCONNECTED, quiet.Get()));
  // With no call, a key press still returns S_OK and is only played locally.
  EXPECT_EQ(client_->SendDTMF(RTC_DTMF_1), S_OK) << "no call: the key is only heard";
}

TEST_F(EngineLocal, PrepareForShutdownReportsThroughTheLoopThenShutdownStopsEverything) {
  ASSERT_EQ(client_->PrepareForShutdown(), S_OK);
  // The cleanup report never arrives during the PrepareForShutdown call itself; it comes later
  // through the loop.
  EXPECT_TRUE(sink_->events.empty()) << "never from inside the call";
  ASSERT_TRUE(Eventually([&] { return sink_->Has(RTCE_CLIENT, RTCCET_ASYNC_CLEANUP_DONE); }));
  ASSERT_EQ(client_->Shutdown(), S_OK);
  // A second Shutdown also returns S_OK.
  EXPECT_EQ(client_->Shutdown(), S_OK);
  int32_t v = 0;
  // After shutdown, calls on the client return E_UNEXPECTED.
  EXPECT_EQ(client_->get_Volume(RTCAD_SPEAKER, &v), E_UNEXPECTED);
  ComPtr<IRTCSession> s;
  EXPECT_EQ(client_->CreateSession(RTCST_PC_TO_PC, BStr(), nullptr, 0, s.Put()), E_UNEXPECTED);
  EXPECT_FALSE(loop_.IsTimerRunning(40001)) << "no pump left behind";
}

}  // namespace
}  // namespace qen::test
