// The phone control on the real engine, driven the way a host drives it: only
// through its dispatch interface, every event recorded, against the loopback
// SIP lab (kamailio as registrar and proxy, baresip phones as far ends).
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/automation.h"
#include "platform/message_loop.h"
#include "platform/variant.h"
#include "platform/wave_player.h"
#include "rtc/rtc.h"
#include "tests/support/control_fixture.h"
#include "tests/support/sip_lab.h"
#include "tests/support/sip_lab_phone.h"

class CQENPhoneOCXCtrl;

namespace qen::test {

using namespace std::chrono_literals;

// One control in this process on the liblinphone engine (bound to 127.0.0.1,
// silent sound card), with its module started in a fresh folder that holds
// qenlog.txt and, when asked, an SQLite call history.
class ControlHost {
 public:
  struct Options {
    int16_t lines = 2;
    bool history = true;  // an SQLite call history in the module folder; none otherwise
  };
  ControlHost();
  ~ControlHost();  // Stop()
  ControlHost(const ControlHost&) = delete;
  ControlHost& operator=(const ControlHost&) = delete;

  // Creates the control and calls InitializeClientManager; false and a reason otherwise.
  bool Start(const Options& options, std::string* why);
  // ShutDown, ReadyToExit (bounded), the container's Close, the last release;
  // the folder is removed. Safe to call twice.
  void Stop();

  // A method by DISPID with arguments in declaration order; its HRESULT and
  // exception text go to *hr and *exception.
  Variant Invoke(DISPID id, std::vector<Variant> args, HRESULT* hr, std::string* exception = nullptr);

  // Runs the control's loop until pred holds or the time is up; `also` runs
  // each turn (to read the phones).
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);
  void Run(std::chrono::milliseconds span) { RunUntil([] { return false; }, span); }
  std::function<void()> also;

  EventRecorder& events() { return *events_; }
  EpollMessageLoop& loop() { return loop_; }
  const std::string& dir() const { return dir_; }
  std::string Log() const;  // qenlog.txt

 private:
  EpollMessageLoop loop_;
  SystemClock clock_;
  std::unique_ptr<IEngineFactory> engine_;
  std::unique_ptr<IWavePlayer> wave_;
  RecordingWavePlayer silent_;  // when the engine offers no player
  CQENPhoneOCXCtrl* ctrl_ = nullptr;
  IQenDispatch* disp_ = nullptr;
  EventRecorder* events_ = nullptr;
  DWORD cookie_ = 0;
  std::string dir_, oldCwd_;
};

// Success when `expected` appear in `texts` in that order (others may come
// between); an expected text ending in '*' matches any text it begins.
::testing::AssertionResult InOrder(const std::vector<std::string>& texts, const std::vector<std::string>& expected);

// Starts (or attaches to, through $SIP_LAB_DIR) the lab once for the test program.
void UsePhoneLab(const std::vector<std::string>& phones);
SipLab* PhoneLab();  // null when it could not be started
const std::string& PhoneLabError();

// A program run with its standard input and output on pipes (standard error
// to a file), read line by line with bounded waits, and ended by its pid.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // Kill() when still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is a path; env entries "NAME=value" are added to this process's environment.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& stderrPath);
  bool Send(const std::string& line);  // a newline is added
  void CloseInput();
  // Reads what has arrived, without waiting.
  void Poll();
  // Waits until a line from `from` on contains `part`; `pump` runs between reads.
  std::optional<std::string> WaitLine(const std::string& part, size_t from, std::chrono::milliseconds limit,
                                      const std::function<void()>& pump = nullptr);
  size_t Mark() const { return lines_.size(); }
  const std::vector<std::string>& lines() const { return lines_; }
  // The exit status once it has ended, -1 when it is still running after `limit`.
  int Wait(std::chrono::milliseconds limit);
  void Kill();  // SIGKILL to this pid, then reaped
  int pid() const { return pid_; }

 private:
  int pid_ = -1, in_ = -1, out_ = -1;
  int status_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

// A test with a started control (two lines, call history) and the lab's phones.
class PhoneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual ControlHost::Options HostOptions() const { return {}; }

  SipLab& lab();
  ControlHost host;
  std::string Uri(const std::string& user) { return lab().Uri(user); }
  // "USER@127.0.0.1:PORT": a bare extension as the control completes it.
  std::string Bare(const std::string& user) { return user + "@" + lab().Registrar(); }

  // A method by DISPID; a failed dispatch call is a test failure.
  Variant Invoke(DISPID id, std::vector<Variant> args = {});
  bool Call(DISPID id, std::vector<Variant> args = {}) { return Invoke(id, std::move(args)).AsBool(); }
  // Login(user, password, registrar, "UDP"); true once UserLoggedOn arrived.
  bool LogOn(const std::string& user = "201", const std::string& password = "");
  // MakeCall("PC_TO_PC", uri, name).
  bool Dial(const std::string& uri, const std::string& name = "");

  bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
    return host.RunUntil(pred, limit);
  }
  // Position in the event list, to look only at what comes after it.
  size_t Mark() { return host.events().Events().size(); }
  // The first event called `name` at or after `from` whose text contains
  // `part`, waiting up to `limit` for it.
  std::optional<RecordedEvent> WaitEvent(std::string_view name, size_t from = 0, std::string_view part = "",
                                         std::chrono::milliseconds limit = 5s);
  // The texts of the named events from `from` on (all events when names is empty).
  std::vector<std::string> Texts(size_t from, std::initializer_list<std::string_view> names = {});
  // The call events from `from` on, without the media-settings ones.
  std::vector<std::string> CallTexts(size_t from);

  LabPhoneControl& Phone(const std::string& user);
  // Waits for the phone to push an event of that type (whose param contains `param`).
  bool PhoneSaw(const std::string& user, const std::string& type, const std::string& param = "",
                std::chrono::milliseconds limit = 5s);
  bool PhoneDo(const std::string& user, const std::string& command, const std::string& params = "");
  // The direction of the phone's audio stream in its current call as the
  // phone sees it ("sendrecv", "recvonly", ...), "" when it has none.
  std::string PhoneAudioDirection(const std::string& user);
  // What to show when a wait fails.
  std::string Context();

 private:
  std::map<std::string, std::unique_ptr<LabPhoneControl>> phones_;
};

}  // namespace qen::test
