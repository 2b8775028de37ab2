/*
 * Talks to one lab phone over TCP on its loopback control port. The constructor retries the
 * connection until a deadline, then makes the socket non-blocking; Poll drains whatever has
 * arrived into buffer_, and Parse splits complete netstring frames into pushed events and command
 * responses. Command sends a framed JSON request with a fresh token and polls until the response
 * carrying that token appears, leaving other responses and every event queued. Find and Count only
 * see events already parsed, so a caller must Poll or Command first.
 */
#include "tests/support/sip_lab_phone.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace qen::test {

// Retries every 50 ms while the phone may still be starting; if no connect succeeds before the
// deadline, fd_ stays -1 and connected() is false.
LabPhoneControl::LabPhoneControl(int ctrlPort, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(ctrlPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      // Non-blocking only after connecting, so Poll's recv returns at once when nothing is
      // waiting.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fd_ = fd;
      return;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

LabPhoneControl::~LabPhoneControl() {
  if (fd_ >= 0) close(fd_);
}

void LabPhoneControl::Poll() {
  if (fd_ < 0) return;
  char buf[16384];
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      buffer_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {  // the phone went away
      close(fd_);
      fd_ = -1;
    }
    // Any negative result, including the would-block error on an empty socket, ends the drain;
    // whatever was buffered is still parsed.
    break;
  }
  Parse();
}

// Netstrings: "LEN:payload,"
void LabPhoneControl::Parse() {
  for (;;) {
    auto colon = buffer_.find(':');
    if (colon == std::string::npos) return;
    size_t len = std::stoul(buffer_.substr(0, colon));
    // Waits for the whole frame: for "5:hello," colon is 1 and len 5, so 1 + 1 + 5 + 1 = 8 bytes
    // must be present; the closing comma is skipped, not checked.
    if (buffer_.size() < colon + 1 + len + 1) return;
    auto msg = nlohmann::json::parse(buffer_.substr(colon + 1, len), nullptr, false);
    buffer_.erase(0, colon + 1 + len + 1);
    // Invalid JSON is dropped once its frame is erased; a message flagged neither as event nor as
    // response is also discarded.
    if (msg.is_discarded()) continue;
    if (msg.value("event", false))
      events_.push_back(std::move(msg));
    else if (msg.value("response", false))
      responses_.push_back(std::move(msg));
  }
}

std::optional<nlohmann::json> LabPhoneControl::Command(const std::string& command, const std::string& params,
                                                       std::chrono::milliseconds limit,
                                                       const std::function<void()>& pump) {
  if (fd_ < 0) return std::nullopt;
  // Tokens count up per connection, so the reply can be matched to this command even when other
  // responses are queued.
  std::string token = std::to_string(nextToken_++);
  nlohmann::json cmd{{"command", command}, {"token", token}};
  if (!params.empty()) cmd["params"] = params;
  std::string body = cmd.dump();
  std::string frame = std::to_string(body.size()) + ":" + body + ",";
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short send counts as failure.
  if (send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Poll();
    for (auto it = responses_.begin(); it != responses_.end(); ++it) {
      if (it->value("token", "") == token) {
        auto r = std::move(*it);
        responses_.erase(it);
        return r;
      }
    }
    // pump lets the test's message loop run while waiting; without one, poll sleeps up to 20 ms
    // per round so the wait does not spin.
    if (pump) {
      pump();
    } else {
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 20);
    }
  }
  return std::nullopt;
}

std::optional<nlohmann::json> LabPhoneControl::Find(const std::string& type, const std::string& param) const {
  for (auto& e : events_) {
    if (e.value("type", "") != type) continue;
    if (!param.empty() && e.value("param", "").find(param) == std::string::npos) continue;
    return e;
  }
  return std::nullopt;
}

size_t LabPhoneControl::Count(const std::string& type) const {
  size_t n = 0;
  for (auto& e : events_) n += e.value("type", "") == type;
  return n;
}

}  // namespace qen::test
