// The loopback SIP lab from a test: kamailio plus baresip phones, started and
// stopped by scripts/sip-lab, and the registrar's test hooks (kamcmd).
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qen::test {

struct LabPhone {
  std::string user;
  int sipPort = 0;
  int ctrlPort = 0;
};

class SipLab {
 public:
  // Starts a lab in dir with the given phones ("202", "203:manual"). Nullptr
  // and a reason when it could not be made ready (everything started is stopped).
  static std::unique_ptr<SipLab> Start(const std::string& dir, const std::vector<std::string>& phones,
                                       std::string* why = nullptr);
  // A lab already running in dir (started by a CTest fixture); nullptr if none.
  static std::unique_ptr<SipLab> Attach(const std::string& dir);
  // The lab named by $SIP_LAB_DIR, or else a fresh one in a temporary folder.
  static std::unique_ptr<SipLab> FromEnvironmentOrStart(const std::vector<std::string>& phones,
                                                        std::string* why = nullptr);
  ~SipLab();  // stops the lab if this object started it
  SipLab(const SipLab&) = delete;
  SipLab& operator=(const SipLab&) = delete;

  void Stop();
  const std::string& dir() const { return dir_; }
  int sipPort() const { return sipPort_; }
  // "sip:USER@127.0.0.1:PORT"
  std::string Uri(const std::string& user) const;
  // "127.0.0.1:PORT"
  std::string Registrar() const;
  const LabPhone* Phone(const std::string& user) const;

  // kamcmd against this lab's registrar; false when it fails or hangs.
  bool Kamcmd(const std::vector<std::string>& args, std::string* output = nullptr) const;
  bool AddUser(const std::string& user, const std::string& password) const;
  bool DenyUser(const std::string& user, bool deny) const;  // REGISTER from user gets 403
  bool DropRegistration(const std::string& user) const;
  bool IsRegistered(const std::string& user) const;
  bool SetMaxExpires(int seconds) const;

 private:
  SipLab() = default;
  bool Load();
  std::string dir_, ctl_;
  int sipPort_ = 0;
  std::vector<LabPhone> phones_;
  bool owned_ = false;
  bool ownsDir_ = false;
};

// Runs argv[0] (found on PATH) with a time bound; the exit status, or -1 when
// it could not start or ran over (then it is killed by its pid).
int RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::string* output = nullptr);

// The source tree (for scripts/ and Sounds/).
std::string SourceDir();

}  // namespace qen::test
