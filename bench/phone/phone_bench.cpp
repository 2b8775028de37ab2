// The phone control on the real engine against the loopback SIP lab:
//  1. MakeCall -> SessionEstablished against an auto-answering baresip phone
//     through kamailio, side by side with a baresip phone dialing the same
//     phone in the same run (calls alternate, so both see the same machine);
//  2. idle CPU and resident memory of a registered `qensipctl phone`, next to
//     a registered baresip phone over the same window.
//
//   bench_phone [CALLS] [IDLE_SECONDS]      (defaults 30 and 10)
//
// Starts its own lab (or uses $SIP_LAB_DIR) and stops everything it started.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/phone/phone_harness.h"

namespace {

using namespace std::chrono_literals;
using qen::test::ChildProcess;
using qen::test::ControlHost;
using qen::test::LabPhoneControl;
using qen::test::SipLab;
using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration into fractional milliseconds.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0, p95 = 0, min = 0, max = 0;
};
// Takes the vector by value so that sorting changes a copy, and returns all zeros when it is
// empty. Quantiles use the index round(q × (n − 1)): with 30 values the median is index 15 and p95
// is index 28 (0.95 × 29 + 0.5 = 28.05), the second largest.
Figures Summarize(std::vector<double> v) {
  Figures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
  f.median = at(0.5);
  f.p95 = at(0.95);
  f.min = v.front();
  f.max = v.back();
  return f;
}

// utime + stime of a process, in clock ticks; -1 when it is gone.
long CpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  // A process that is gone leaves the file unreadable and the string empty, so the search for ')'
  // fails and the function returns -1.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = all.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return -1;
  // Skipping two characters passes the closing ')' and the blank after it, so the stream begins at
  // the state field.
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields after the name start at 3 (state); utime is 14, stime 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// Returns the number from the VmRSS line, in kilobytes; atol stops at the " kB" unit. Returns -1
// when the line or the file is missing.
long RssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Returns -1 when the file is missing or does not start with a number.
int PidFromFile(const std::string& path) {
  std::ifstream in(path);
  int pid = -1;
  in >> pid;
  return pid;
}

// Waits until pred holds, running `pump` in between; false on time-out.
bool Until(const std::function<bool()>& pred, std::chrono::milliseconds limit, const std::function<void()>& pump) {
  auto deadline = Clock::now() + limit;
  // The predicate is checked before the deadline, so a condition that already holds returns true
  // without pumping; the deadline can be overshot by the length of one pump call.
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    pump();
  }
  return true;
}

// Prints the reason and returns exit status 1, so main can return the result directly.
int Fail(const std::string& why) {
  std::fprintf(stderr, "bench_phone: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A count below 2 is raised to 2, as is a non-numeric argument, which atoi reads as 0; the idle
  // window is at least one second.
  const int calls = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
  const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

  std::string why;
  auto lab = SipLab::FromEnvironmentOrStart({"202", "203"}, &why);
  if (!lab) return Fail("no SIP lab: " + why);
  // Phone 202 auto-answers as the callee, and phone 203 is the baresip phone that dials it for
  // comparison.
  LabPhoneControl callee(lab->Phone("202")->ctrlPort), caller(lab->Phone("203")->ctrlPort);
  if (!callee.connected() || !caller.connected()) return Fail("the lab's phones do not answer");

  // ---- 1. call set-up ----------------------------------------------------------
  std::vector<double> control, baresip;
  {
    ControlHost host;
    if (!host.Start({}, &why)) return Fail(why);
    // One turn of the host's loop, then a poll of both phone controls so that their event counts
    // advance while Until waits.
    auto pump = [&] {
      host.loop().RunOnce(1);
      callee.Poll();
      caller.Poll();
    };
    auto count = [&](const char* name) { return host.events().Count(name); };
    // Clears any registration account 201 still has in the lab before the control logs on with it.
    lab->DropRegistration("201");
    HRESULT hr = E_FAIL;
    host.Invoke(qen::dm::Login,
                {Variant::Str("201"), Variant::Str("pw201"), Variant::Str(lab->Registrar()), Variant::Str("UDP")}, &hr);
    if (!Until([&] { return count("UserLoggedOn") > 0; }, 5s, pump)) return Fail("the control did not log on");

    size_t closed = 0;
    // Every call, from the control or from baresip, ends with one more CALL_CLOSED at the callee;
    // raising `closed` before waiting keeps this count in step with the callee's.
    auto calleeIdle = [&] {
      ++closed;
      return Until([&] { return callee.Count("CALL_CLOSED") >= closed; }, 5s, pump);
    };
    // One call more than counted for each: the first warms up both sides.
    for (int i = 0; i <= calls; ++i) {
      // Counts are taken before dialing, so the waits below look for new events and not ones from
      // earlier calls.
      size_t established = count("SessionEstablished"), ended = count("SessionDisconnected");
      auto t0 = Clock::now();
      if (!host.Invoke(qen::dm::MakeCall, {Variant::Str("PC_TO_PC"), Variant::Str("202"), Variant::Str("")}, &hr)
               .AsBool())
        return Fail("MakeCall answered false");
      if (!Until([&] { return count("SessionEstablished") > established; }, 5s, pump))
        return Fail("the control's call was not established");
      auto t1 = Clock::now();
      host.Invoke(qen::dm::HangupCall, {}, &hr);
      if (!Until([&] { return count("SessionDisconnected") > ended; }, 5s, pump) || !calleeIdle())
        return Fail("the control's call did not end");
      // The control's figure covers MakeCall up to SessionEstablished only; hang-up and the
      // callee's return to idle come after t1.
      if (i > 0) control.push_back(Ms(t1 - t0));

      size_t before = caller.Count("CALL_ESTABLISHED");
      t0 = Clock::now();
      // The baresip figure includes sending the dial command over the phone's control connection.
      if (!caller.Command("dial", lab->Uri("202"), 3s, pump)) return Fail("baresip did not take the dial command");
      if (!Until([&] { return caller.Count("CALL_ESTABLISHED") > before; }, 5s, pump))
        return Fail("baresip's call was not established");
      t1 = Clock::now();
      caller.Command("hangup", "", 3s, pump);
      if (!calleeIdle()) return Fail("baresip's call did not end");
      if (i > 0) baresip.push_back(Ms(t1 - t0));
    }
  }

  // ---- 2. a registered console phone at rest ---------------------------------------
  long consoleTicks = -1, consoleRss = -1, phoneTicks = -1, phoneRss = -1;
  double elapsed = 0;
  {
    char tmpl[] = "/tmp/qen-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return Fail("mkdtemp failed");
    std::string dir = tmpl;
    // The console phone gets its own copy of qensipctl and a SQLite history DSN in a fresh folder,
    // which is removed afterwards.
    std::filesystem::copy_file(QEN_QENSIPCTL, dir + "/qensipctl");
    std::filesystem::permissions(dir + "/qensipctl", std::filesystem::perms::owner_all);
    std::ofstream(dir + "/QenHistory.dsn") << "[ODBC]\nDriver=SQLite3\nDatabase=" << dir
                                           << "/QenHistory.db\nJournalMode=WAL\n";
    ChildProcess console;
    // The environment binds SIP to loopback, uses null audio and keeps the registry inside the
    // temporary folder; stderr goes to a file there.
    if (!console.Start({dir + "/qensipctl", "phone", "--lib", QEN_LIBQENSIP},
                       {"QENSIP_SIP_BIND=127.0.0.1", "QENSIP_AUDIO=null", "QENSIP_REGISTRY=" + dir + "/registry.json"},
                       dir + "/stderr.txt"))
      return Fail("qensipctl did not start");
    lab->DropRegistration("205");
    // The three steps run in order and stop at the first failure: the start-up result line, the
    // login command, then the log-on event.
    bool ready = console.WaitLine("result InitializeClientManager true", 0, 10s) &&
                 console.Send("login 205 pw205 " + lab->Registrar()) &&
                 console.WaitLine("UserLoggedOn(\"205\")", 0, 5s);
    if (!ready) return Fail("the console phone did not log on");
    std::this_thread::sleep_for(1s);  // let start-up settle
    int pid = console.pid();
    // The baresip figure comes from the lab's auto-answering phone 202, whose pid the lab writes
    // to a file.
    int phonePid = PidFromFile(lab->dir() + "/phone-202.pid");
    long c0 = CpuTicks(pid), p0 = CpuTicks(phonePid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    long c1 = CpuTicks(pid), p1 = CpuTicks(phonePid);
    // Both processes are sampled across the same sleep, and elapsed is the measured length of that
    // window, not idleSeconds.
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    consoleTicks = c1 - c0;
    phoneTicks = p1 - p0;
    consoleRss = RssKb(pid);
    phoneRss = RssKb(phonePid);
    console.Send("quit");
    // Asks the console to quit, and kills it if it has not exited within ten seconds.
    if (console.Wait(10s) < 0) console.Kill();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing at the end of the run.
    std::filesystem::remove_all(dir, ec);
  }

  // ---- figures ---------------------------------------------------------------------
  const double tick = double(::sysconf(_SC_CLK_TCK));
  // Ticks divided by the clock rate give CPU seconds, and dividing by elapsed gives a share of one
  // core: 5 ticks at 100 Hz over 10 s is 0.5 %. A negative count prints as -1.
  auto cpu = [&](long ticks) { return ticks < 0 ? -1.0 : 100.0 * double(ticks) / tick / elapsed; };
  Figures fc = Summarize(control), fb = Summarize(baresip);
  std::printf("Call set-up through kamailio to an auto-answering baresip phone, %d calls each (loopback, UDP)\n",
              calls);
  std::printf("  %-44s median %6.1f ms  p95 %6.1f ms  min %6.1f ms  max %6.1f ms\n",
              "control: MakeCall -> SessionEstablished", fc.median, fc.p95, fc.min, fc.max);
  std::printf("  %-44s median %6.1f ms  p95 %6.1f ms  min %6.1f ms  max %6.1f ms\n",
              "baresip: dial -> CALL_ESTABLISHED", fb.median, fb.p95, fb.min, fb.max);
  std::printf("Registered and idle for %.1f s\n", elapsed);
  // RSS is kilobytes divided by 1024, shown as megabytes; a missing reading of -1 prints as a
  // small negative number.
  std::printf("  %-44s CPU %5.2f %% of a core  RSS %6.1f MB\n", "qensipctl phone", cpu(consoleTicks),
              double(consoleRss) / 1024.0);
  std::printf("  %-44s CPU %5.2f %% of a core  RSS %6.1f MB\n", "baresip phone", cpu(phoneTicks),
              double(phoneRss) / 1024.0);
  return 0;
}
