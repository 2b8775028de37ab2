/*
 * Checks the fake RTC engine in four areas: failures scripted engine-wide with FailOn, by method
 * name or by call text and with an optional count, or per object with Fail; a call log rendered as
 * text; per-object reference counts that report leaks and extra releases; and events sent to an
 * advised sink. Events arrive either at once through Emit or by being posted to a
 * ManualMessageLoop and delivered by RunPosted. Each test gets a fresh engine built on its own
 * loop. It also gets a RecordingSink that counts its references and can inspect each event while
 * it is being delivered.
 */
#include "rtc/fake/fake_engine.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace qen::fake;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A sink as the adapter has one: counts its references, records what it saw
// and can run test code inside Event.
class RecordingSink final : public IRTCEventNotification {
 public:
  // Follows the COM contract: a refused interface leaves *ppv null and an accepted one adds a
  // reference, so refs shows exactly what callers still hold.
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (iid != IID::IUnknown && iid != IID::IRTCEventNotification) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IRTCEventNotification*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Release never deletes, since the sink is a fixture member; refs only counts.
  ULONG Release() override { return --refs; }
  HRESULT Event(RTC_EVENT type, IUnknown* event) override {
    // The type is recorded before the hook runs, so types keeps the delivery order even when the
    // hook returns early.
    types.push_back(type);
    if (onEvent) onEvent(type, event);
    return S_OK;
  }

  int refs = 0;
  std::vector<RTC_EVENT> types;
  std::function<void(RTC_EVENT, IUnknown*)> onEvent;
};

class FakeEngineTest : public ::testing::Test {
 protected:
  // Advises the sink the way the adapter does, releasing what it obtained.
  DWORD Advise() {
    // cpc and cp release themselves on return, which leaves only the connection point's reference
    // on the sink; the state-event test expects refs to be 1.
    ComPtr<IConnectionPointContainer> cpc;
    EXPECT_EQ(engine.Client().QueryInterface(IID::IConnectionPointContainer, reinterpret_cast<void**>(cpc.Put())),
              S_OK);
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(IID::IRTCEventNotification, cp.Put()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(cp->Advise(&sink, &cookie), S_OK);
    return cookie;
  }
  HRESULT Unadvise(DWORD cookie) {
    ComPtr<IConnectionPoint> cp;
    engine.Client().FindConnectionPoint(IID::IRTCEventNotification, cp.Put());
    // Looks the connection point up again instead of keeping the one from Advise; the lookup
    // result is not checked.
    return cp->Unadvise(cookie);
  }

  RecordingSink sink;  // outlives the engine, which lets go of sinks still advised
  // The loop is declared before the engine because the engine is built from it; members are
  // destroyed in reverse order, so the engine goes first.
  qen::ManualMessageLoop loop;
  FakeEngine engine{loop};
};

TEST_F(FakeEngineTest, FailuresCountDownAndAreScopedToTheirObject) {
  FakeClient& client = engine.Client();
  int32_t v = 0;
  // A count makes the failure run out: two E_FAIL results, then the real call.
  engine.FailOn("get_Version", E_FAIL, 2);
  EXPECT_EQ(client.get_Version(&v), E_FAIL);
  EXPECT_EQ(client.get_Version(&v), E_FAIL);
  EXPECT_EQ(client.get_Version(&v), S_OK);
  EXPECT_EQ(v, RTCCLIENT_VERSION_2);

  // One call picked by its arguments; the others of that method pass.
  engine.FailOn("put_AnswerMode(1, 0)", E_ACCESSDENIED);
  // The pattern matches the argument text as the call log renders it. PC_TO_PC renders as 0 and
  // passes, while PC_TO_PHONE with the same answer mode matches and fails. Without a count, the
  // failure stays until ClearFailures.
  EXPECT_EQ(client.put_AnswerMode(RTCST_PC_TO_PC, RTCAM_OFFER_SESSION_EVENT), S_OK);
  EXPECT_EQ(client.put_AnswerMode(RTCST_PC_TO_PHONE, RTCAM_OFFER_SESSION_EVENT), E_ACCESSDENIED);

  FakeSession* a = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:a@127.0.0.1", "A");
  FakeSession* b = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:b@127.0.0.1", "B");
  engine.FailOn("Terminate", E_UNEXPECTED);                             // every session...
  // A failure set on one object is checked before the engine-wide one; after its single use, a
  // falls back to E_UNEXPECTED.
  a->Fail("Terminate", RTC_E_INVALID_SESSION_STATE, 1);                 // ...but a fails its own way once
  EXPECT_EQ(a->Terminate(RTCTR_BUSY), RTC_E_INVALID_SESSION_STATE);
  EXPECT_EQ(a->Terminate(RTCTR_BUSY), E_UNEXPECTED);
  EXPECT_EQ(b->Terminate(RTCTR_BUSY), E_UNEXPECTED);
  engine.ClearFailures();
  EXPECT_EQ(b->Terminate(RTCTR_BUSY), S_OK);

  // Failing calls are recorded with their result.
  auto terminates = engine.CallsTo("Terminate");
  // Two calls on a and two on b are logged in call order, failing calls included.
  ASSERT_EQ(terminates.size(), 4u);
  EXPECT_EQ(terminates[0].result, RTC_E_INVALID_SESSION_STATE);
  EXPECT_EQ(terminates[3].result, S_OK);
}

TEST_F(FakeEngineTest, FailingCallsHaveNoEffect) {
  FakeClient& client = engine.Client();
  engine.FailOn("CreateSession", E_OUTOFMEMORY, 1);
  // A non-null value lets the test see that the failing call clears the out pointer.
  IRTCSession* session = reinterpret_cast<IRTCSession*>(0x1);
  EXPECT_EQ(client.CreateSession(RTCST_PC_TO_PC, nullptr, nullptr, 2, &session), E_OUTOFMEMORY);
  EXPECT_EQ(session, nullptr);
  EXPECT_THAT(engine.Sessions(), IsEmpty());

  engine.FailOn("put_Volume", E_FAIL, 1);
  EXPECT_EQ(client.put_Volume(RTCAD_MICROPHONE, 7), E_FAIL);
  // The failed put leaves the default of 50.
  EXPECT_EQ(client.volume[RTCAD_MICROPHONE], 50);
  EXPECT_EQ(client.put_Volume(RTCAD_MICROPHONE, 7), S_OK);
  int32_t v = 0;
  EXPECT_EQ(client.get_Volume(RTCAD_MICROPHONE, &v), S_OK);
  EXPECT_EQ(v, 7);
  // A device value outside the known ones is refused with E_INVALIDARG.
  EXPECT_EQ(client.get_Volume(static_cast<RTC_AUDIO_DEVICE>(2), &v), E_INVALIDARG);

  // Client creation through the factory fails under the name CoCreateInstance, and it must leave
  // nothing referenced, which AllReleased checks.
  engine.FailOn("CoCreateInstance", REGDB_E_CLASSNOTREG, 1);
  IRTCClient2* c = nullptr;
  EXPECT_EQ(engine.Factory().CreateClient(loop, &c), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(engine.AllReleased());
  EXPECT_EQ(engine.Factory().CreateClient(loop, &c), S_OK);
  // The factory hands out the engine's single client; the reference it adds is released on the
  // next line so the accounting stays balanced.
  EXPECT_EQ(c, engine.Client().AsClient());
  c->Release();
}

TEST_F(FakeEngineTest, CallLogRendersArgumentsInOrder) {
  FakeClient& client = engine.Client();
  ComPtr<IRTCSession> session;
  ASSERT_EQ(client.CreateSession(RTCST_PC_TO_PC, nullptr, nullptr, 2, session.Put()), S_OK);
  session->AddParticipant(BStr::FromUtf8("sip:zoë@127.0.0.1"), BStr::FromUtf8(""), nullptr);
  session->Terminate(RTCTR_SHUTDOWN);
  FakeProfile* profile = engine.NewProfile("alice");
  client.EnableProfileEx(profile, RTCRF_REGISTER_ALL, 0);
  client.EnablePresenceEx(profile, Variant::Str("infoagent_watchers.xml"), 0);
  client.put_AudioMuted(RTCAD_SPEAKER, VARIANT_TRUE);
  client.DisableProfile(nullptr);
  client.FindConnectionPoint(IID::IRTCEventNotification, nullptr);

  // Objects are labelled by kind and creation number, strings are quoted, null pointers show as
  // null, enums and flags as numbers, and VARIANT_TRUE as -1; out-parameters do not appear.
  EXPECT_THAT(engine.CallTexts(),
              ElementsAre("client.CreateSession(0, null, null, 2)",
                          "session#1.AddParticipant(\"sip:zoë@127.0.0.1\", \"\")",
                          "session#1.Terminate(5)",
                          "client.EnableProfileEx(profile#1, 15, 0)",
                          "client.EnablePresenceEx(profile#1, \"infoagent_watchers.xml\", 0)",
                          "client.put_AudioMuted(0, -1)",
                          "client.DisableProfile(null)",
                          "client.FindConnectionPoint(IRTCEventNotification)"));
  // CallsTo selects by method name across all objects.
  EXPECT_EQ(engine.CallsTo("Terminate").size(), 1u);
  engine.ClearCalls();
  EXPECT_THAT(engine.CallTexts(), IsEmpty());
}

TEST_F(FakeEngineTest, ReferenceAccountingCatchesLeaksAndOverReleases) {
  FakeClient& client = engine.Client();
  IRTCSession* session = nullptr;
  ASSERT_EQ(client.CreateSession(RTCST_PC_TO_PC, nullptr, nullptr, 0, &session), S_OK);
  IRTCSessionCallControl* control = nullptr;
  ASSERT_EQ(QueryInterfaceAs(session, &control), S_OK);
  IRTCClient* back = nullptr;
  ASSERT_EQ(session->get_Client(&back), S_OK);

  EXPECT_FALSE(engine.AllReleased());
  // CreateSession and the QueryInterface give the session two references, and get_Client gives the
  // client one; the client is listed first.
  EXPECT_THAT(engine.OutstandingReferences(),
              ElementsAre(OutstandingReference{"client", 1}, OutstandingReference{"session#1", 2}));
  EXPECT_EQ(engine.OutstandingText(), "client x1, session#1 x2");

  back->Release();
  control->Release();
  session->Release();
  EXPECT_TRUE(engine.AllReleased());
  EXPECT_THAT(engine.Errors(), IsEmpty());

  // One release too many is recorded; the object stays usable for inspection.
  session->Release();
  EXPECT_THAT(engine.Errors(), ElementsAre("session#1: Release without a matching reference"));
  // The extra Release leaves the count at 0 rather than wrapping, and the session can still be
  // looked up by number and read.
  EXPECT_EQ(engine.Session(1)->References(), 0u);
  EXPECT_EQ(engine.Session(1)->Label(), "session#1");
}

TEST_F(FakeEngineTest, SinkReadsAnEmittedSessionStateEvent) {
  DWORD cookie = Advise();
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(sink.refs, 1);  // held by the connection point
  // The sink is not an engine object, so Advise logs it as external.
  EXPECT_THAT(engine.CallTexts(), ElementsAre("client.FindConnectionPoint(IRTCEventNotification)",
                                              "connectionPoint.Advise(external)"));
  engine.ClearCalls();
  FakeSession* session = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:bob@127.0.0.1", "Bob");

  struct Seen {
    HRESULT qi = E_FAIL, textHr = S_OK;
    RTC_SESSION_STATE state = RTCSS_IDLE;
    int32_t code = 0;
    IRTCSession* session = nullptr;
    std::string text;
  } seen;
  // If the event does not answer IRTCSessionStateChangeEvent, the hook returns early and leaves
  // the other fields at their defaults.
  sink.onEvent = [&](RTC_EVENT, IUnknown* ev) {
    ComPtr<IRTCSessionStateChangeEvent> e;
    seen.qi = QueryInterfaceAs(ev, e.Put());
    if (!e) return;
    e->get_State(&seen.state);
    e->get_StatusCode(&seen.code);
    ComPtr<IRTCSession> s;
    e->get_Session(s.Put());
    // Only the raw pointer is kept for comparison; s releases its reference when the hook ends, as
    // the AllReleased check below requires.
    seen.session = s.Get();
    BStr text;
    seen.textHr = e->get_StatusText(&text);
    seen.text = text.Utf8();
  };

  // EmitSessionState delivers at once, without the loop, and applies the new state to the session.
  FakeSessionStateEvent* ev = engine.EmitSessionState(session, RTCSS_CONNECTED, 200, "OK");
  EXPECT_THAT(sink.types, ElementsAre(RTCE_SESSION_STATE_CHANGE));
  EXPECT_EQ(seen.qi, S_OK);
  EXPECT_EQ(seen.state, RTCSS_CONNECTED);
  EXPECT_EQ(seen.code, 200);
  EXPECT_EQ(seen.session, session->AsSession());  // the same pointer a line holds
  EXPECT_EQ(seen.text, "OK");
  EXPECT_EQ(session->state, RTCSS_CONNECTED);
  EXPECT_TRUE(engine.AllReleased()) << engine.OutstandingText();
  EXPECT_THAT(engine.CallTexts(),
              ElementsAre("sessionStateEvent#1.get_State()", "sessionStateEvent#1.get_StatusCode()",
                          "sessionStateEvent#1.get_Session()", "sessionStateEvent#1.get_StatusText()"));
  // The getters appear in CallTexts but not in EngineCallTexts.
  EXPECT_THAT(engine.EngineCallTexts(), IsEmpty());

  // An absent text, and a getter told to fail.
  ev = engine.SessionStateEvent(session, RTCSS_DISCONNECTED);
  // SessionStateEvent builds the event with no text and does not send it, so a failure can be set
  // on it before Emit.
  ev->Fail("get_StatusCode", E_FAIL);
  engine.Emit(ev);
  // No status text was given, so the getter reports RTC_E_STATUS_INFO_NOT_AVAILABLE.
  EXPECT_EQ(seen.textHr, RTC_E_STATUS_INFO_NOT_AVAILABLE);
  EXPECT_EQ(seen.code, 200);  // left as it was
  EXPECT_EQ(session->state, RTCSS_DISCONNECTED);

  EXPECT_EQ(Unadvise(cookie), S_OK);
  // Unadvise drops the connection point's reference, and the same cookie a second time finds no
  // connection.
  EXPECT_EQ(sink.refs, 0);
  EXPECT_EQ(Unadvise(cookie), CONNECT_E_NOCONNECTION);
  // With no sink advised, Emit returns false and counts the event as undelivered.
  EXPECT_FALSE(engine.Emit(engine.SessionStateEvent(session, RTCSS_IDLE)));
  EXPECT_EQ(engine.UndeliveredEvents(), 1);
  EXPECT_EQ(sink.types.size(), 2u);
  EXPECT_EQ(session->state, RTCSS_DISCONNECTED);  // an undelivered event changes nothing
}

// A QueryInterface failure is named "QueryInterface:" plus the interface. The count of 1 on the
// session refuses the call-control interface once, while the client's failure, set without a
// count, stays.
TEST_F(FakeEngineTest, QueryInterfaceCanBeRefusedAndEventsAnswerOnlyTheirOwn) {
  FakeSession* session = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:bob@127.0.0.1", "Bob");
  IRTCSessionCallControl* control = nullptr;
  engine.FailOn("QueryInterface:IRTCSessionCallControl", E_NOINTERFACE, 1);
  EXPECT_EQ(QueryInterfaceAs(session->Unknown(), &control), E_NOINTERFACE);
  EXPECT_EQ(control, nullptr);
  IRTCSession* same = nullptr;
  // IRTCSession is not the failed interface, so it is still given out; the added reference is
  // released at once.
  EXPECT_EQ(QueryInterfaceAs(session->Unknown(), &same), S_OK);
  same->Release();

  IRTCClientProvisioning2* prov = nullptr;
  engine.Client().Fail("QueryInterface:IRTCClientProvisioning2", E_NOINTERFACE);
  EXPECT_EQ(QueryInterfaceAs(engine.Client().Unknown(), &prov), E_NOINTERFACE);

  FakeProfileEvent* profileEvent = engine.ProfileEvent();
  IRTCProfileEvent2* pe = nullptr;
  IRTCSessionStateChangeEvent* wrong = nullptr;
  EXPECT_EQ(QueryInterfaceAs(profileEvent->Unknown(), &pe), S_OK);
  // A profile event answers its own interface but not the session-state one.
  EXPECT_EQ(QueryInterfaceAs(profileEvent->Unknown(), &wrong), E_NOINTERFACE);
  pe->Release();
  EXPECT_THAT(engine.CallTexts(), IsEmpty());  // QueryInterface is not logged
  EXPECT_TRUE(engine.AllReleased()) << engine.OutstandingText();
}

// An enumerator over an empty session returns S_FALSE at once, sets fetched to 0 and leaves the
// participant pointer null.
TEST_F(FakeEngineTest, ParticipantEnumerationEndsWithSFalse) {
  FakeClient& client = engine.Client();
  ComPtr<IRTCSession> empty;
  client.CreateSession(RTCST_PC_TO_PC, nullptr, nullptr, 0, empty.Put());
  ComPtr<IRTCEnumParticipants> en;
  ASSERT_EQ(empty->EnumerateParticipants(en.Put()), S_OK);
  IRTCParticipant* p = nullptr;
  ULONG fetched = 7;
  EXPECT_EQ(en->Next(1, &p, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(p, nullptr);

  FakeSession* incoming = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:bob@127.0.0.1", "Bob");
  // An incoming session carries one participant made from its URI and name; the failure is set on
  // that participant only, so its URI still reads.
  incoming->participants[0]->Fail("get_Name", RTC_E_STATUS_INFO_NOT_AVAILABLE);
  ASSERT_EQ(incoming->EnumerateParticipants(en.Put()), S_OK);
  ASSERT_EQ(en->Next(1, &p, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  BStr uri, name;
  EXPECT_EQ(p->get_UserURI(&uri), S_OK);
  EXPECT_EQ(uri.Utf8(), "sip:bob@127.0.0.1");
  EXPECT_EQ(p->get_Name(&name), RTC_E_STATUS_INFO_NOT_AVAILABLE);
  p->Release();
  EXPECT_EQ(en->Next(1, &p, &fetched), S_FALSE);
  // Both ComPtrs are reset so their references are gone before AllReleased is checked.
  en.Reset();
  empty.Reset();
  EXPECT_TRUE(engine.AllReleased()) << engine.OutstandingText();
}

TEST_F(FakeEngineTest, PostedAndAutomaticEventsArriveThroughTheLoop) {
  Advise();
  // With these flags set, GetProfile posts a profile event and PrepareForShutdown posts a client
  // event, each to the loop.
  engine.autoProfileEvent = true;
  engine.autoCleanupDone = true;
  std::string account;
  intptr_t cookie = 0;
  RTC_CLIENT_EVENT_TYPE clientType = RTCCET_VOLUME_CHANGE;
  sink.onEvent = [&](RTC_EVENT type, IUnknown* ev) {
    if (type == RTCE_PROFILE) {
      ComPtr<IRTCProfileEvent2> e;
      QueryInterfaceAs(ev, e.Put());
      e->get_Cookie(&cookie);
      ComPtr<IRTCProfile> profile;
      e->get_Profile(profile.Put());
      BStr name;
      profile->get_UserAccount(&name);
      account = name.Utf8();
    } else if (type == RTCE_CLIENT) {
      ComPtr<IRTCClientEvent> e;
      QueryInterfaceAs(ev, e.Put());
      e->get_EventType(&clientType);
    }
  };

  FakeClient& client = engine.Client();
  ASSERT_EQ(client.GetProfile(BStr::FromUtf8("alice"), BStr::FromUtf8("pw"), BStr::FromUtf8("sip:alice@127.0.0.1"),
                              BStr::FromUtf8("127.0.0.1"), RTCTR_UDP, 9),
            S_OK);
  ASSERT_EQ(client.PrepareForShutdown(), S_OK);
  EXPECT_THAT(sink.types, IsEmpty());  // nothing before the loop runs
  // RunPosted delivers the posted events in the order they were posted.
  loop.RunPosted();
  EXPECT_THAT(sink.types, ElementsAre(RTCE_PROFILE, RTCE_CLIENT));
  EXPECT_EQ(account, "alice");
  // The cookie passed as the last argument of GetProfile comes back from get_Cookie.
  EXPECT_EQ(cookie, 9);
  EXPECT_EQ(clientType, RTCCET_ASYNC_CLEANUP_DONE);
  EXPECT_EQ(engine.LastProfile()->userURI, "sip:alice@127.0.0.1");

  // A failed request posts nothing; a posted state change applies on delivery.
  sink.types.clear();
  engine.FailOn("GetProfile", E_FAIL, 1);
  client.GetProfile(BStr(u"bob"), BStr(u"pw"), BStr(u"sip:bob@x"), BStr(u"x"), RTCTR_TCP, 0);
  FakeSession* s = engine.NewIncomingSession(RTCST_PC_TO_PC, "sip:c@127.0.0.1", "C");
  engine.PostSessionState(s, RTCSS_ANSWERING);
  // PostSessionState changes the state only on delivery, so the session stays incoming until
  // RunPosted.
  EXPECT_EQ(s->state, RTCSS_INCOMING);
  loop.RunPosted();
  EXPECT_EQ(s->state, RTCSS_ANSWERING);
  // Only the state change arrives, which shows that the failed GetProfile posted no profile event.
  EXPECT_THAT(sink.types, ElementsAre(RTCE_SESSION_STATE_CHANGE));
  EXPECT_TRUE(engine.AllReleased()) << engine.OutstandingText();
}

}  // namespace
