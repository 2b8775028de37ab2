/*
 * Drives the loopback SIP lab from tests by running its start and stop scripts and the kamcmd tool
 * as child processes with time bounds. RunProgram runs every child: it spawns argv[0] from PATH
 * with stdin on /dev/null and stdout and stderr merged into one pipe, collects that output until
 * EOF or the deadline, then reaps or kills the child. Start, Attach and FromEnvironmentOrStart
 * each call Load to read lab.env and phones.txt from the lab directory. The owned_ and ownsDir_
 * flags decide whether Stop and the destructor shut the lab down and remove its folder, and every
 * registrar hook goes through Kamcmd with the control socket taken from lab.env.
 */
#include "tests/support/sip_lab.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace qen::test {

// The QEN_SOURCE_DIR macro gives the source tree as a string, so the scripts are found whatever
// the working directory is.
std::string SourceDir() { return QEN_SOURCE_DIR; }

int RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::string* output) {
  if (argv.empty()) return -1;
  int pipefd[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 copies on descriptors 1 and
  // 2 do not carry close-on-exec, so only those stay open there.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child gets no stdin, so a program that prompts reads EOF instead of waiting.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end, otherwise read never sees EOF after the child exits and
  // the loop runs until the deadline.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return -1;
  }
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool open = true;
  // Ends on EOF, on a read error or at the deadline; a poll timeout or interruption only rechecks
  // the time left, and output after the deadline is not collected.
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipefd[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0)
      open = false;
    else
      out.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  int status = 0;
  // Polls for exit in 10 ms steps only until the same deadline, so reading plus waiting stays
  // within limit; if the deadline has already passed, done stays 0.
  pid_t done = 0;
  while (std::chrono::steady_clock::now() < deadline && (done = waitpid(pid, &status, WNOHANG)) == 0) usleep(10000);
  // done is 0 when the deadline passed and -1 when waitpid failed; both end as -1, with the output
  // gathered so far.
  if (done != pid) {
    kill(pid, SIGKILL);  // ran over: ours, by pid
    waitpid(pid, &status, 0);
    if (output) *output = out;
    return -1;
  }
  if (output) *output = out;
  // A child ended by a signal also gives -1, the same as a timeout or a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<SipLab> SipLab::Start(const std::string& dir, const std::vector<std::string>& phones, std::string* why) {
  // argv is the script, the lab directory, then each phone spec; the outer bound grows by 12 s per
  // phone, so two phones get 20 + 12 * 2 = 44 s.
  std::vector<std::string> argv{SourceDir() + "/scripts/sip-lab/start.sh", dir};
  argv.insert(argv.end(), phones.begin(), phones.end());
  std::string out;
  // The script bounds each wait itself (10 s per program); this is the outer bound.
  int rc = RunProgram(argv, std::chrono::seconds(20 + 12 * static_cast<int>(phones.size())), &out);
  // The object is built even when the script failed, with owned_ set, so the Stop below runs
  // stop.sh on whatever part of the lab did start.
  std::unique_ptr<SipLab> lab(new SipLab());
  lab->dir_ = dir;
  lab->owned_ = true;
  // A zero exit still fails when lab.env lacks a positive SIP port or a control socket; the reason
  // then shows 0 as the code.
  if (rc != 0 || !lab->Load()) {
    if (why) *why = "start.sh failed (" + std::to_string(rc) + "): " + out;
    lab->Stop();
    return nullptr;
  }
  return lab;
}

// owned_ stays false, so neither Stop nor the destructor shuts down a lab this object did not
// start.
std::unique_ptr<SipLab> SipLab::Attach(const std::string& dir) {
  std::unique_ptr<SipLab> lab(new SipLab());
  lab->dir_ = dir;
  if (!lab->Load()) return nullptr;
  return lab;
}

std::unique_ptr<SipLab> SipLab::FromEnvironmentOrStart(const std::vector<std::string>& phones, std::string* why) {
  // An empty SIP_LAB_DIR is treated as unset.
  if (const char* d = std::getenv("SIP_LAB_DIR"); d && *d) {
    auto lab = Attach(d);
    if (!lab && why) *why = std::string("no running lab in ") + d;
    return lab;
  }
  // mkdtemp rewrites the trailing XXXXXX in place, so the template is copied into a writable,
  // NUL-terminated buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qensip-lab-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    if (why) *why = "mkdtemp failed";
    return nullptr;
  }
  auto lab = Start(buf.data(), phones, why);
  // Only a lab started in a folder made here owns that folder, so the destructor removes it after
  // stopping the lab.
  if (lab) lab->ownsDir_ = true;
  return lab;
}

// Stops the lab before removing its folder; the error_code overload keeps remove_all from throwing
// out of the destructor.
SipLab::~SipLab() {
  if (owned_) Stop();
  if (ownsDir_) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void SipLab::Stop() {
  // Clearing owned_ makes a second call, including the destructor's, do nothing; stop.sh's exit
  // status is ignored.
  if (!owned_) return;
  RunProgram({SourceDir() + "/scripts/sip-lab/stop.sh", dir_}, std::chrono::seconds(20));
  owned_ = false;
}

bool SipLab::Load() {
  // A missing file yields no lines; lines without '=' are skipped, and a later SIP_PORT or CTL
  // line overrides an earlier one.
  std::ifstream env(dir_ + "/lab.env");
  std::string line;
  while (std::getline(env, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    // atoi gives 0 for non-numeric text, so a malformed port fails the final check.
    if (k == "SIP_PORT") sipPort_ = std::atoi(v.c_str());
    if (k == "CTL") ctl_ = v;
  }
  std::ifstream phones(dir_ + "/phones.txt");
  // Each line is user, SIP port and control port separated by whitespace; a line that does not
  // parse as all three is dropped.
  while (std::getline(phones, line)) {
    std::istringstream in(line);
    LabPhone p;
    if (in >> p.user >> p.sipPort >> p.ctrlPort) phones_.push_back(p);
  }
  // Phones are optional: only the registrar port and the control socket decide readiness.
  return sipPort_ > 0 && !ctl_.empty();
}

std::string SipLab::Uri(const std::string& user) const { return "sip:" + user + "@" + Registrar(); }
std::string SipLab::Registrar() const { return "127.0.0.1:" + std::to_string(sipPort_); }

// The pointer refers into phones_ and stays valid as long as this SipLab; nullptr for an unknown
// user.
const LabPhone* SipLab::Phone(const std::string& user) const {
  for (auto& p : phones_)
    if (p.user == user) return &p;
  return nullptr;
}

bool SipLab::Kamcmd(const std::vector<std::string>& args, std::string* output) const {
  std::vector<std::string> argv{"kamcmd", "-s", ctl_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  int rc = RunProgram(argv, std::chrono::seconds(5), &out);
  if (output) *output = out;
  // kamcmd exits 0 on a failed command too; its answer then starts "error:".
  return rc == 0 && out.rfind("error", 0) != 0;
}

bool SipLab::AddUser(const std::string& user, const std::string& password) const {
  return Kamcmd({"htable.sets", "users", "s:" + user, password});
}

bool SipLab::DenyUser(const std::string& user, bool deny) const {
  // Denying stores integer 1 under the user in the deny table; allowing again deletes the key
  // instead of storing 0.
  if (deny) return Kamcmd({"htable.seti", "deny", "s:" + user, "1"});
  return Kamcmd({"htable.delete", "deny", "s:" + user});
}

bool SipLab::DropRegistration(const std::string& user) const { return Kamcmd({"ul.rm", "location", "s:" + user}); }
bool SipLab::IsRegistered(const std::string& user) const {
  std::string out;
  // A lookup that succeeds but lists no Contact counts as not registered.
  return Kamcmd({"ul.lookup", "location", "s:" + user}, &out) && out.find("Contact") != std::string::npos;
}
bool SipLab::SetMaxExpires(int seconds) const {
  return Kamcmd({"cfg.seti", "registrar", "max_expires", std::to_string(seconds)});
}

}  // namespace qen::test
