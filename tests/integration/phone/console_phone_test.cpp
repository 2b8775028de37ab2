// The console phone as a user runs it: `qensipctl phone` fed commands on its
// standard input, its event lines read from its standard output.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/integration/phone/phone_harness.h"

namespace qen::test {
namespace {

class ConsolePhone : public ::testing::Test {
 protected:
  void SetUp() override {
    lab = PhoneLab();
    ASSERT_TRUE(lab) << "SIP lab not available: " << PhoneLabError();
    // mkdtemp replaces the XXXXXX in tmpl in place and returns null on failure, so the folder name
    // is read back from tmpl only after the check passes.
    char tmpl[] = "/tmp/qen-console-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
    // A copy of the program in its own folder: its log and history go there.
    std::filesystem::copy_file(QEN_QENSIPCTL, dir + "/qensipctl");
    // The copy gets owner read, write and execute, replacing its other permission bits, so the
    // console can start it from this folder.
    std::filesystem::permissions(dir + "/qensipctl", std::filesystem::perms::owner_all);
    // The history DSN sits beside the copied program and points at an SQLite database in the same
    // folder, so each run starts with an empty history that TearDown removes.
    std::ofstream(dir + "/QenHistory.dsn") << "[ODBC]\nDriver=SQLite3\nDatabase=" << dir
                                           << "/QenHistory.db\nJournalMode=WAL\n";
    // Only lab phone 202 gets a control connection; it lets the test check the far end of the call
    // and hang it up.
    phone = std::make_unique<LabPhoneControl>(lab->Phone("202")->ctrlPort);
    ASSERT_TRUE(phone->connected());
  }
  void TearDown() override {
    // The console lines, stderr and log are printed before the folder is removed, because
    // remove_all below erases the files that explain the failure.
    if (HasFailure()) {
      std::cerr << "--- console output:\n";
      for (const auto& l : console.lines()) std::cerr << "  " << l << "\n";
      std::ifstream err(dir + "/stderr.txt");
      std::cerr << "--- stderr:\n" << err.rdbuf() << "\n--- qenlog.txt:\n" << Read(dir + "/qenlog.txt");
    }
    console.Kill();
    // A hangup with a 500 ms limit ends any call the test left open on 202, so the next test does
    // not start with that phone busy.
    if (phone) phone->Command("hangup", "", std::chrono::milliseconds(500));
    // The error_code overload keeps remove_all from throwing, for example when SetUp failed before
    // the folder was created.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits for a console line that contains part, looking only at lines from position from on.
  // While it waits it polls the phone, so that phone's events are still drained during long
  // console waits.
  std::optional<std::string> Line(const std::string& part, size_t from, std::chrono::milliseconds limit = 5s) {
    return console.WaitLine(part, from, limit, [this] { phone->Poll(); });
  }
  // Polls for up to 5 s, draining the phone and then the console in turn with 20 ms between
  // rounds, and answers false on timeout.
  bool PhoneSaw(const std::string& type) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      phone->Poll();
      if (phone->Find(type)) return true;
      console.Poll();
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  SipLab* lab = nullptr;
  std::string dir;
  ChildProcess console;
  std::unique_ptr<LabPhoneControl> phone;
};

TEST_F(ConsolePhone, LogsOnCallsAPhoneHangsUpAndQuits) {
  // Dropping 201's registration first means the IsRegistered checks below show what this console's
  // login and quit did.
  lab->DropRegistration("201");
  ASSERT_TRUE(console.Start({dir + "/qensipctl", "phone", "--lib", QEN_LIBQENSIP},
                            {"QENSIP_SIP_BIND=127.0.0.1", "QENSIP_AUDIO=null", "QENSIP_REGISTRY=" + dir + "/registry.json"},
                            dir + "/stderr.txt"));
  ASSERT_TRUE(Line("result InitializeClientManager true", 0, 10s));

  // Each step takes a mark before it sends, so earlier lines that contain the same text cannot
  // satisfy its waits.
  size_t from = console.Mark();
  ASSERT_TRUE(console.Send("login 201 pw201 " + lab->Registrar()));
  ASSERT_TRUE(Line("result Login true", from));
  ASSERT_TRUE(Line("UserLoggedOn(\"201\")", from));
  EXPECT_TRUE(lab->IsRegistered("201"));

  const std::string callee = "202@" + lab->Registrar();
  from = console.Mark();
  ASSERT_TRUE(console.Send("call 202 Carol"));
  ASSERT_TRUE(Line("result MakeCall true", from));
  ASSERT_TRUE(Line("SessionEstablished(0, \"" + callee + "\")", from));
  EXPECT_TRUE(PhoneSaw("CALL_ESTABLISHED"));

  from = console.Mark();
  ASSERT_TRUE(console.Send("hangup"));
  ASSERT_TRUE(Line("SessionDisconnected(0, \"\")", from));
  auto cdr = Line("NewCDR(", from);
  ASSERT_TRUE(cdr);
  // The record must name Carol and the callee, and show a dialed call that was answered.
  EXPECT_NE(cdr->find("\"Carol\", \"" + callee + "\", \"Dialed\", true"), std::string::npos) << *cdr;
  EXPECT_TRUE(PhoneSaw("CALL_CLOSED"));

  from = console.Mark();
  ASSERT_TRUE(console.Send("quit"));
  // Wait gives the exit code, which must be 0 within 10 s.
  EXPECT_EQ(console.Wait(10s), 0);
  // The limit is 0 s because the process has already exited, so the line must already be in the
  // captured output.
  EXPECT_TRUE(Line("ReadyToExit()", from, 0s));
  EXPECT_FALSE(lab->IsRegistered("201")) << "the phone left its registration behind";
  EXPECT_NE(Read(dir + "/qenlog.txt").find("MakeCall succeeded"), std::string::npos);
}

TEST_F(ConsolePhone, UnknownCommandsAndBadArgumentsAreReported) {
  ASSERT_TRUE(console.Start({dir + "/qensipctl", "phone", "--lib", QEN_LIBQENSIP},
                            {"QENSIP_SIP_BIND=127.0.0.1", "QENSIP_AUDIO=null", "QENSIP_REGISTRY=" + dir + "/registry.json"},
                            dir + "/stderr.txt"));
  ASSERT_TRUE(Line("result InitializeClientManager true", 0, 10s));
  const struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"dance", "error unknown command dance"},
      {"call", "error call URI"},
      {"switch two", "error not a number: two"},
      {"invoke NoSuchMethod", "error no method NoSuchMethod"},
      {"accept", "result AcceptCall false"},  // nothing to accept
  };
  for (const auto& c : cases) {
    size_t from = console.Mark();
    ASSERT_TRUE(console.Send(c.command));
    EXPECT_TRUE(Line(c.answer, from, 3s)) << c.command;
  }
  // End of input ends the phone like quit.
  console.CloseInput();
  EXPECT_EQ(console.Wait(10s), 0);
}

}  // namespace
}  // namespace qen::test
