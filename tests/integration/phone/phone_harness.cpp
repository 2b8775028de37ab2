/*
 * Runs the phone control in this process on the liblinphone engine, drives it only through its
 * dispatch interface, and runs helper programs over pipes. ControlHost::Start makes a temporary
 * folder, starts the module there, builds the engine and the control, connects an EventRecorder
 * and calls InitializeClientManager; Stop undoes these steps in reverse order and removes the
 * folder. Every wait turns the control's message loop through RunUntil, whose `also` hook lets
 * PhoneTest read the lab phones on each turn. The lab is created once per program by a gtest
 * global environment, and PhoneTest reads recorded events from positions taken earlier with
 * Mark().
 */
#include "tests/integration/phone/phone_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "control/cdr_events.h"
#include "control/ctrl.h"
#include "control/module.h"
#include "history/call_history_db.h"
#include "rtc/linphone/linphone_engine.h"

namespace qen::test {

// ---- ControlHost -------------------------------------------------------------

ControlHost::ControlHost() = default;
// Stop checks every member before touching it, so a host whose Start failed partway is still torn
// down here.
ControlHost::~ControlHost() { Stop(); }

bool ControlHost::Start(const Options& options, std::string* why) {
  // Stores the reason only when the caller passed a pointer, and returns false so that `return
  // fail(...)` ends Start.
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  char cwd[4096];
  // Stop changes back to this folder; if getcwd fails, oldCwd_ stays empty and Stop skips that
  // step.
  if (::getcwd(cwd, sizeof cwd)) oldCwd_ = cwd;
  // Short: the log refuses paths of 260 characters or more.
  char tmpl[] = "/tmp/qen-phone-XXXXXX";
  // mkdtemp overwrites the XXXXXX in place, so tmpl holds the created folder's path afterwards.
  if (!::mkdtemp(tmpl)) return fail("mkdtemp failed");
  dir_ = tmpl;
  if (options.history) {
    // Written only when a history is asked for: it points the SQLite ODBC driver at a database in
    // the same folder in WAL mode. The stream state is checked after the write.
    std::ofstream dsn(dir_ + "/QenHistory.dsn");
    dsn << "[ODBC]\nDriver=SQLite3\nDatabase=" << dir_ << "/QenHistory.db\nJournalMode=WAL\n";
    if (!dsn) return fail("cannot write the DSN");
  }
  // The module is started on a path inside the new folder, and Log reads qenlog.txt from that
  // folder.
  if (!theApp.InitInstance(dir_ + "/host")) return fail("the module did not start");

  LinphoneEngineOptions o;
  o.bindAddress = "127.0.0.1";
  o.nullAudio = true;
  // Only the presence of the variable counts; its value is ignored.
  o.libraryLog = std::getenv("QENSIP_LINPHONE_LOG") != nullptr;
  engine_ = CreateLinphoneEngineFactory(o);
  if (!engine_) return fail("no engine factory");
  wave_ = CreateLinphoneWavePlayer(*engine_);

  ControlEnvironment env;
  env.loop = &loop_;
  env.clock = &clock_;
  env.engineFactory = engine_.get();
  env.wavePlayer = wave_ ? wave_.get() : &silent_;
  // The factory lambda captures the clock pointer and not `this`; it builds a new history object
  // on each call.
  IClock* clock = &clock_;
  if (options.history)
    env.historyFactory = [clock] {
      return std::unique_ptr<ICallHistory>(new CCallHistoryDb(*clock, ControlCdrEvents()));
    };
  HRESULT hr = S_OK;
  ctrl_ = CQENPhoneOCXCtrl::Create(env, &hr);
  if (!ctrl_) return fail("the control was not created");
  // Stop releases disp_. Every later call into the control goes through this interface.
  if (FAILED(ctrl_->QueryInterface(IID::IQenDispatch, reinterpret_cast<void**>(&disp_))) || !disp_)
    return fail("no dispatch interface");
  if (ctrl_->CreateControlWindow(nullptr) != S_OK) return fail("no control window");
  // The host holds this recorder until Stop releases it, after Unadvise.
  events_ = new EventRecorder;
  if (disp_->Advise(events_, &cookie_) != S_OK) return fail("Advise failed");
  HRESULT dispatched = E_FAIL;
  // Only the Boolean result decides success; `dispatched` takes the HRESULT, which is not checked.
  // On false, the log text is appended to the reason.
  if (!Invoke(dm::InitializeClientManager, {Variant::Bool(false), Variant::I2(options.lines)}, &dispatched).AsBool())
    return fail("InitializeClientManager answered false\n" + Log());
  return true;
}

void ControlHost::Stop() {
  if (disp_) {
    // A host's orderly end: the engine shuts down, then the container closes the control.
    size_t before = events_->Count("ReadyToExit");
    Variant result;
    if (disp_->Invoke(dm::ShutDown, {}, &result) == S_OK && result.AsBool())
      RunUntil([&] { return events_->Count("ReadyToExit") > before; }, 5s);
    IQenControl* control = nullptr;
    if (SUCCEEDED(disp_->QueryInterface(IID::IQenControl, reinterpret_cast<void**>(&control))) && control) {
      control->Close();
      control->Release();
    }
    // A second Stop finds every pointer null and dir_ empty, so it only repeats the chdir.
    disp_->Unadvise(cookie_);
    disp_->Release();
    disp_ = nullptr;
  }
  if (ctrl_) {
    ctrl_->Release();
    ctrl_ = nullptr;
  }
  if (events_) {
    events_->Release();
    events_ = nullptr;
  }
  // The player was made from the engine, so it is released first.
  wave_.reset();
  engine_.reset();
  // A failed chdir is ignored.
  if (!oldCwd_.empty() && ::chdir(oldCwd_.c_str()) != 0) {
  }
  // Setting QEN_KEEP_HOST_DIR to any value keeps the folder for inspection. The error_code
  // overload reports failure there and does not throw.
  if (!dir_.empty() && !std::getenv("QEN_KEEP_HOST_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  dir_.clear();
}

Variant ControlHost::Invoke(DISPID id, std::vector<Variant> args, HRESULT* hr, std::string* exception) {
  Variant result;
  std::string text;
  // Before Start or after Stop, the result is E_POINTER with an empty Variant and empty exception
  // text.
  HRESULT r = disp_ ? disp_->Invoke(id, args, &result, nullptr, &text) : E_POINTER;
  if (hr) *hr = r;
  if (exception) *exception = text;
  return result;
}

bool ControlHost::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  return loop_.RunUntil(
      [&] {
        // `also` runs before pred on each turn, so phone events that have just been pushed are
        // read before the condition is checked.
        if (also) also();
        return pred();
      },
      limit);
}

std::string ControlHost::Log() const {
  std::ifstream in(dir_ + "/qenlog.txt", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // The log separates its entries with blank lines.
  std::string out;
  // Drops every CR and keeps one newline from each run of them; "a\r\n\r\nb" becomes "a\nb". A
  // missing file gives empty text.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    if (text[i] == '\n' && !out.empty() && out.back() == '\n') continue;
    out += text[i];
  }
  return out;
}

::testing::AssertionResult InOrder(const std::vector<std::string>& texts, const std::vector<std::string>& expected) {
  // A greedy scan in which each expected text takes the first match after the previous one. For
  // texts {A, X, B2}, the expectation {A, B*} matches at 0 and then at 2; the expectation {B2, A}
  // fails, because the scan is already past A.
  size_t at = 0;
  for (const auto& want : expected) {
    auto matches = [&](const std::string& t) {
      return want.ends_with('*') ? t.starts_with(want.substr(0, want.size() - 1)) : t == want;
    };
    while (at < texts.size() && !matches(texts[at])) ++at;
    if (at == texts.size()) {
      auto failure = ::testing::AssertionFailure() << want << " missing or out of order in:";
      for (const auto& t : texts) failure << "\n  " << t;
      return failure;
    }
    // Moving past the matched text keeps one text from satisfying two expectations.
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// ---- ChildProcess ----------------------------------------------------------------

ChildProcess::~ChildProcess() {
  // Kill reaps the child so it does not linger after the object is gone.
  if (pid_ > 0) Kill();
  CloseInput();
  if (out_ >= 0) ::close(out_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& stderrPath) {
  int in[2], out[2];
  // With O_CLOEXEC, the child's copies of the pipe ends close at exec; dup2 clears the flag on the
  // copies it makes at 0, 1 and 2.
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  // If the file cannot be opened, err is -1 and the child keeps this process's standard error.
  int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The environment is made here: after fork only plain system calls are safe.
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool replaced = false;
    for (const auto& x : env) replaced |= v.substr(0, v.find('=') + 1) == x.substr(0, x.find('=') + 1);
    if (!replaced) vars.push_back(v);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (err >= 0) ::dup2(err, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Closing the parent's copy of the write end lets reads see end of file once the child exits.
  if (err >= 0) ::close(err);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  pid_ = pid;
  in_ = in[1];
  out_ = out[0];
  ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool ChildProcess::Send(const std::string& line) {
  if (in_ < 0) return false;
  std::string data = line + "\n";
  // A single write; a short or failed write returns false. After CloseInput, the function returns
  // false without writing.
  return ::write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void ChildProcess::CloseInput() {
  // Closing the write end gives the child end of file on its standard input.
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void ChildProcess::Poll() {
  if (out_ < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_, buf, sizeof buf);
    // Stops on end of file (0) or, with nothing buffered, on -1 from the non-blocking read.
    if (n <= 0) break;
    partial_.append(buf, size_t(n));
  }
  // Only complete lines move to lines_; a trailing piece without a newline waits in partial_ for
  // the next read.
  for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
    lines_.push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
}

std::optional<std::string> ChildProcess::WaitLine(const std::string& part, size_t from,
                                                  std::chrono::milliseconds limit,
                                                  const std::function<void()>& pump) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Poll();
    // Lines already received from `from` on count as well, and the earliest match is returned.
    // Because the deadline is checked after a scan, a zero limit still reads and scans once.
    for (size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].find(part) != std::string::npos) return lines_[i];
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (pump) pump();
    pollfd p{out_, POLLIN, 0};
    ::poll(&p, 1, 20);
  }
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Poll();
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // The result follows the shell convention: the exit code, or 128 plus the signal number, so
      // SIGKILL gives 137. Later calls return the stored status.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Collects output written just before the exit.
      Poll();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  pid_ = -1;
  status_ = 128 + SIGKILL;
}

// ---- the lab -------------------------------------------------------------------

namespace {
// Shared by every test in the program; gLabError holds the reason when the lab could not be had.
std::unique_ptr<SipLab> gLab;
std::string gLabError;

class LabEnvironment final : public ::testing::Environment {
 public:
  explicit LabEnvironment(std::vector<std::string> phones) : phones_(std::move(phones)) {}
  // gtest runs SetUp once before the first test and TearDown after the last.
  void SetUp() override { gLab = SipLab::FromEnvironmentOrStart(phones_, &gLabError); }
  void TearDown() override { gLab.reset(); }

 private:
  std::vector<std::string> phones_;
};
}  // namespace

// gtest takes ownership of the environment.
void UsePhoneLab(const std::vector<std::string>& phones) {
  ::testing::AddGlobalTestEnvironment(new LabEnvironment(phones));
}

// ---- PhoneTest -----------------------------------------------------------------

SipLab* PhoneLab() { return gLab.get(); }
const std::string& PhoneLabError() { return gLabError; }

// Dereferences without a check; PhoneTest::SetUp asserts that the lab exists first.
SipLab& PhoneTest::lab() { return *gLab; }

void PhoneTest::SetUp() {
  ASSERT_TRUE(gLab) << "SIP lab not available: " << gLabError;
  // Listen to every phone from the start: their events are pushed once only.
  for (const auto& p : {"202", "203", "204"})
    if (gLab->Phone(p)) Phone(p);
  // Set before Start so the phones are read during the host's own waits as well.
  host.also = [this] {
    for (auto& [user, phone] : phones_) phone->Poll();
  };
  std::string why;
  // HostOptions is virtual, so a derived test can change the lines or the history.
  ASSERT_TRUE(host.Start(HostOptions(), &why)) << why;
}

void PhoneTest::TearDown() {
  // The context is printed on failure, or always when QEN_PHONE_TRACE is set.
  if (HasFailure() || std::getenv("QEN_PHONE_TRACE")) std::cerr << Context();
  host.Stop();
  // Leave the phones idle for the next test.
  for (auto& [user, phone] : phones_) {
    // Sends hangup until the phone does not answer ok within 500 ms, at most three times.
    for (int i = 0; i < 3; ++i) {
      auto r = phone->Command("hangup", "", 500ms);
      if (!r || !r->value("ok", false)) break;
    }
  }
  phones_.clear();
}

Variant PhoneTest::Invoke(DISPID id, std::vector<Variant> args) {
  HRESULT hr = E_FAIL;
  std::string exception;
  Variant result = host.Invoke(id, std::move(args), &hr, &exception);
  const MemberInfo* m = FindMethod(id);
  // The method's name is looked up only for the message. The check is non-fatal, and the result is
  // returned anyway.
  EXPECT_EQ(hr, S_OK) << (m ? m->name : "?") << ": " << exception;
  return result;
}

bool PhoneTest::LogOn(const std::string& user, const std::string& password) {
  lab().DropRegistration(user);  // a contact left by an earlier run would fork calls
  // The mark is taken before Login so that only a new UserLoggedOn counts. An empty password
  // becomes "pw" plus the user, so "201" gives "pw201".
  size_t from = Mark();
  if (!Call(dm::Login, {Variant::Str(user), Variant::Str(password.empty() ? "pw" + user : password),
                        Variant::Str(lab().Registrar()), Variant::Str("UDP")}))
    return false;
  return WaitEvent("UserLoggedOn", from).has_value();
}

bool PhoneTest::Dial(const std::string& uri, const std::string& name) {
  return Call(dm::MakeCall, {Variant::Str("PC_TO_PC"), Variant::Str(uri), Variant::Str(name)});
}

std::optional<RecordedEvent> PhoneTest::WaitEvent(std::string_view name, size_t from, std::string_view part,
                                                  std::chrono::milliseconds limit) {
  std::optional<RecordedEvent> found;
  host.RunUntil(
      [&] {
        const auto& all = host.events().Events();
        for (size_t i = from; i < all.size(); ++i)
          if (all[i].name == name && all[i].Text().find(part) != std::string::npos) {
            found = all[i];
            return true;
          }
        return false;
      },
      limit);
  return found;
}

std::vector<std::string> PhoneTest::Texts(size_t from, std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  const auto& all = host.events().Events();
  for (size_t i = from; i < all.size(); ++i) {
    // An empty names list selects every event.
    bool wanted = names.size() == 0;
    for (auto n : names) wanted |= all[i].name == n;
    if (wanted) out.push_back(all[i].Text());
  }
  return out;
}

std::vector<std::string> PhoneTest::CallTexts(size_t from) {
  std::vector<std::string> out;
  const auto& all = host.events().Events();
  for (size_t i = from; i < all.size(); ++i) {
    const auto& n = all[i].name;
    // These six media events are skipped; everything else is kept in order.
    if (n == "SpeakerControlsStateUpdate" || n == "MicControlsStateUpdate" || n == "SpeakerVolumeChange" ||
        n == "MicrophoneVolumeChange" || n == "SpeakerIntensityLevelChange" || n == "MicrophoneIntensityLevelChange")
      continue;
    out.push_back(all[i].Text());
  }
  return out;
}

LabPhoneControl& PhoneTest::Phone(const std::string& user) {
  // Created on first use and kept until TearDown. An unknown user gets port 0, and a failed
  // connection is a non-fatal failure.
  auto& p = phones_[user];
  if (!p) {
    const LabPhone* lp = lab().Phone(user);
    p = std::make_unique<LabPhoneControl>(lp ? lp->ctrlPort : 0);
    EXPECT_TRUE(p->connected()) << "phone " << user;
  }
  return *p;
}

bool PhoneTest::PhoneSaw(const std::string& user, const std::string& type, const std::string& param,
                         std::chrono::milliseconds limit) {
  auto& phone = Phone(user);
  // Waits by running the host loop, whose `also` hook polls this phone.
  return Eventually([&] { return phone.Find(type, param).has_value(); }, limit);
}

bool PhoneTest::PhoneDo(const std::string& user, const std::string& command, const std::string& params) {
  // The control's loop keeps running while the phone answers.
  auto r = Phone(user).Command(command, params, 3s, [this] { host.loop().RunOnce(5); });
  return r && r->value("ok", false);
}

std::string PhoneTest::PhoneAudioDirection(const std::string& user) {
  auto r = Phone(user).Command("audio_debug", "", 3s, [this] { host.loop().RunOnce(5); });
  if (!r) return "";
  // Compiled once; it takes the word after "audio dir=" in the reply's data field, so "audio
  // dir=sendrecv" gives "sendrecv".
  static const std::regex dir("audio dir=([a-z]+)");
  std::smatch m;
  std::string data = r->value("data", "");
  return std::regex_search(data, m, dir) ? m[1].str() : "";
}

std::string PhoneTest::Context() {
  std::ostringstream out;
  out << "--- control events:\n";
  for (const auto& t : host.events().Texts()) out << "  " << t << "\n";
  for (auto& [user, phone] : phones_) {
    out << "--- phone " << user << " events:\n";
    for (const auto& e : phone->events()) {
      std::string type = e.value("type", "");
      // RTCP reports are left out of the listing.
      if (type == "CALL_RTCP") continue;
      out << "  " << type << " " << e.value("param", "") << "\n";
    }
  }
  out << "--- qenlog.txt:\n" << host.Log() << "\n";
  return out.str();
}

}  // namespace qen::test
