// A baresip phone of the SIP lab, driven over its control port (ctrl_tcp:
// netstring-framed JSON commands, responses and pushed events).
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qen::test {

class LabPhoneControl {
 public:
  // Connects to 127.0.0.1:ctrlPort, waiting at most `limit`.
  explicit LabPhoneControl(int ctrlPort, std::chrono::milliseconds limit = std::chrono::seconds(3));
  ~LabPhoneControl();
  LabPhoneControl(const LabPhoneControl&) = delete;
  LabPhoneControl& operator=(const LabPhoneControl&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends a command ("dial", "accept", "hangup", "hold", "resume", "sndcode",
  // "transfer", "answermode", ...) and waits for its response. `pump` runs
  // between reads (to keep a message loop going). Nullopt on timeout.
  std::optional<nlohmann::json> Command(const std::string& command, const std::string& params = "",
                                        std::chrono::milliseconds limit = std::chrono::seconds(3),
                                        const std::function<void()>& pump = nullptr);
  // Reads whatever has arrived, without waiting.
  void Poll();
  // Events pushed so far (each {"event":true,"type":...,"param":...}), oldest first.
  const std::vector<nlohmann::json>& events() const { return events_; }
  // The first event of that type (whose "param" contains `param`, if given).
  std::optional<nlohmann::json> Find(const std::string& type, const std::string& param = "") const;
  size_t Count(const std::string& type) const;
  void ClearEvents() { events_.clear(); }

 private:
  void Parse();
  int fd_ = -1;
  std::string buffer_;
  std::vector<nlohmann::json> events_;
  std::vector<nlohmann::json> responses_;
  int nextToken_ = 1;
};

}  // namespace qen::test
