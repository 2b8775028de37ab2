// Drives the liblinphone engine directly through the rtc/ interfaces: a sink
// that records every event with its properties, and a fixture that runs the
// engine on a real message loop with bounded waits.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "rtc/linphone/linphone_engine.h"
#include "rtc/rtc.h"
#include "tests/support/sip_lab.h"
#include "tests/support/sip_lab_phone.h"

namespace qen::test {

struct Recorded {
  RTC_EVENT type = RTCE_CLIENT;
  ComPtr<IUnknown> event;
  IRTCSession* session = nullptr;  // identity only (kept alive by `event`)
  int32_t state = -1;              // session, registration, participant, refer status, client or media event type
  int32_t code = 0;
  std::optional<std::string> text;
  int32_t media = 0;     // RTCE_MEDIA: media type; RTCE_INTENSITY: level
  int32_t min = 0, max = 0, direction = -1;
};

class RecordingSink final : public IRTCEventNotification {
 public:
  HRESULT QueryInterface(IID iid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT Event(RTC_EVENT type, IUnknown* event) override;

  std::vector<Recorded> events;
  // Runs for each event after it is recorded (a host's handler).
  std::function<void(const Recorded&)> onEvent;
  // Set while Event runs: an event delivered inside an engine call breaks the contract.
  bool inEvent = false;

  std::vector<Recorded> Of(RTC_EVENT type, IRTCSession* session = nullptr) const;
  std::vector<int32_t> States(RTC_EVENT type, IRTCSession* session = nullptr) const;
  bool Has(RTC_EVENT type, int32_t state, IRTCSession* session = nullptr) const;

 private:
  ULONG refs_ = 0;
};

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the loop until pred holds or the time is up (phones are polled too).
  bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(15));
  void Run(std::chrono::milliseconds span);

  struct Endpoint {
    ComPtr<IRTCClient2> client;
    ComPtr<RecordingSink> sink;
  };
  // One more engine client on the same loop (shut down with the fixture).
  Endpoint AddClient(LinphoneEngineOptions options);
  static LinphoneEngineOptions TestOptions();

  ComPtr<IRTCProfile2> RequestProfile(const std::string& user, const std::string& password, const Endpoint* on = nullptr);
  // Registers user at the lab's registrar and waits for RTCRS_REGISTERED.
  ComPtr<IRTCProfile2> Register(const std::string& user, const std::string& password, const Endpoint* on = nullptr);
  ComPtr<IRTCSession> Call(const std::string& uri, const std::string& name = "", const Endpoint* on = nullptr);
  // The session offered by the next RTCE_SESSION_STATE_CHANGE INCOMING.
  ComPtr<IRTCSession> WaitIncoming(const Endpoint* on = nullptr);
  LabPhoneControl& Phone(const std::string& user);
  int32_t StateOf(IRTCSession* s);

  static SipLab* lab();  // null for tests that need no peers

  EpollMessageLoop loop_;
  ComPtr<IRTCClient2> client_;
  ComPtr<RecordingSink> sink_;
  DWORD cookie_ = 0;
  std::vector<Endpoint> extra_;
  std::map<std::string, std::unique_ptr<LabPhoneControl>> phones_;
};

// Starts (or attaches to) the lab once for the test program; skipped otherwise.
void UseSipLab(const std::vector<std::string>& phones);

}  // namespace qen::test
