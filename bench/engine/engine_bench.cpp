// Speed of the real engine where a user feels it: how long the engine takes
// to start and stop, how long a call takes to connect on loopback, and what
// one pump tick costs while idle (the control pumps every 10 ms).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>

#include "platform/message_loop.h"
#include "rtc/linphone/linphone_engine.h"

namespace {

// Event sink that keeps only the most recent session state reported to it; the benchmarks read
// `last` in their RunUntil predicates to tell when a call has connected or ended.
class CountingSink final : public IRTCEventNotification {
 public:
  // Answers only for IUnknown and IRTCEventNotification, and adds a reference for the caller on
  // success as COM expects.
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (iid != IID::IUnknown && iid != IID::IRTCEventNotification) return E_NOINTERFACE;
    *ppv = static_cast<IRTCEventNotification*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    // The object deletes itself when the count reaches zero, so it must be created with new.
    if (!n) delete this;
    return n;
  }
  HRESULT Event(RTC_EVENT type, IUnknown* event) override {
    // All other event types are acknowledged and ignored.
    if (type != RTCE_SESSION_STATE_CHANGE) return S_OK;
    ComPtr<IRTCSessionStateChangeEvent> e;
    // A state-change event that does not expose the state-change interface leaves `last`
    // unchanged.
    if (SUCCEEDED(QueryInterfaceAs(event, e.Put()))) {
      RTC_SESSION_STATE s;
      e->get_State(&s);
      last = s;
    }
    return S_OK;
  }
  RTC_SESSION_STATE last = RTCSS_IDLE;

 private:
  std::atomic<ULONG> refs_{0};
};

// One loopback client with null audio, initialised and with a CountingSink advised. ok turns true
// only when every step succeeds; an early return leaves it false.
struct Engine {
  ComPtr<IRTCClient2> client;
  ComPtr<CountingSink> sink;
  bool ok = false;
  explicit Engine(qen::IMessageLoop& loop) {
    qen::LinphoneEngineOptions o;
    o.bindAddress = "127.0.0.1";
    o.nullAudio = true;
    if (FAILED(qen::CreateLinphoneEngineFactory(o)->CreateClient(loop, client.Put()))) return;
    if (FAILED(client->InitializeEx(0))) return;
    sink = ComPtr<CountingSink>(new CountingSink());
    ComPtr<IConnectionPointContainer> cpc;
    ComPtr<IConnectionPoint> cp;
    DWORD cookie = 0;
    ok = SUCCEEDED(QueryInterfaceAs(client.Get(), cpc.Put())) &&
         SUCCEEDED(cpc->FindConnectionPoint(IID::IRTCEventNotification, cp.Put())) &&
         SUCCEEDED(cp->Advise(static_cast<IRTCEventNotification*>(sink.Get()), &cookie));
  }
  ~Engine() {
    // Shutdown runs whenever a client was created, even when a later step of the constructor
    // failed.
    if (client) client->Shutdown();
  }
};

void BM_EngineStartStop(benchmark::State& state) {
  qen::EpollMessageLoop loop;
  // Each iteration builds and destroys a whole Engine, so the figure covers creation,
  // InitializeEx, Advise and Shutdown together on one shared loop.
  for (auto _ : state) {
    Engine e(loop);
    if (!e.ok) state.SkipWithError("engine did not start");
  }
}
BENCHMARK(BM_EngineStartStop)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LoopbackCallConnects(benchmark::State& state) {
  qen::EpollMessageLoop loop;
  Engine caller(loop), callee(loop);
  if (!caller.ok || !callee.ok) {
    state.SkipWithError("engine did not start");
    return;
  }
  // The callee accepts on its own, so the caller reaching CONNECTED measures the whole set-up
  // round trip.
  callee.client->put_AnswerMode(RTCST_PC_TO_PC, RTCAM_AUTOMATICALLY_ACCEPT);
  std::string uri = "sip:bench@127.0.0.1:" + std::to_string(qen::LinphoneClientSipPort(callee.client.Get()));
  for (auto _ : state) {
    ComPtr<IRTCSession> s;
    caller.client->CreateSession(RTCST_PC_TO_PC, BStr(), nullptr, 0, s.Put());
    if (FAILED(s->AddParticipant(BStr::FromUtf8(uri), BStr(), nullptr))) {
      state.SkipWithError("call not placed");
      break;
    }
    // The timed part runs from placing the call until the caller's sink reports CONNECTED; five
    // seconds without that ends the run with an error.
    if (!loop.RunUntil([&] { return caller.sink->last == RTCSS_CONNECTED; }, std::chrono::seconds(5))) {
      state.SkipWithError("call did not connect");
      break;
    }
    // Teardown is left out of the timing: terminate, wait for DISCONNECTED, then pump for 50 ms
    // more with a predicate that never holds, so the next iteration starts only after both sides
    // are idle.
    state.PauseTiming();
    s->Terminate(RTCTR_NORMAL);
    loop.RunUntil([&] { return caller.sink->last == RTCSS_DISCONNECTED; }, std::chrono::seconds(5));
    loop.RunUntil([] { return false; }, std::chrono::milliseconds(50));  // let both sides release
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoopbackCallConnects)->Unit(benchmark::kMillisecond)->Iterations(20);

// CPU used per second of wall time while idle: the cost of the 10 ms pump.
void BM_IdleEngineCpuPerSecond(benchmark::State& state) {
  qen::EpollMessageLoop loop;
  Engine e(loop);
  if (!e.ok) {
    state.SkipWithError("engine did not start");
    return;
  }
  // User plus system CPU time of the whole process in microseconds; for example, 1 s of user time
  // and 250000 µs of system time give 1250000.
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec;
  };
  double used = 0;
  for (auto _ : state) {
    double before = cpu();
    // The predicate never holds, so each iteration pumps the idle loop for the full second.
    loop.RunUntil([] { return false; }, std::chrono::seconds(1));
    used += cpu() - before;
  }
  // Averages the microseconds used per one-second iteration and turns them into a percentage of
  // one core: 30000 µs over 3 iterations is 10000 µs per second, which is 1 %.
  state.counters["cpu_percent"] = used / 1e6 / static_cast<double>(state.iterations()) * 100.0;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes; it is the peak of the
  // whole process, not only of this benchmark.
  state.counters["max_rss_mb"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_IdleEngineCpuPerSecond)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
