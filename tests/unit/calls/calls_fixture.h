// A control on the fake engine with a call history and a recording feature
// that only remember what they were asked to do.
#pragma once
#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/call_timers.h"
#include "control/recording_hooks.h"
#include "history/call_history.h"
#include "tests/support/control_fixture.h"

namespace qen::test {

// Call history double: one text per request, enough to tell which call and which flags.
class RecordingHistory final : public ICallHistory {
 public:
  bool Open(const std::string&, std::string*) override { return true; }
  bool IsOpen() const override { return true; }
  void Close() override {}
  bool InsertCDR(const std::optional<std::string>& account, const std::string& server, CdrLine* line,
                 bool answered, const std::string& name, const std::string& uri) override {
    if (!line) {
      requests.push_back("InsertCDR(none,\"" + name + "\",\"" + uri + "\",answered=" + std::to_string(answered) + ")");
      return true;
    }
    line->recordId = nextId++;
    requests.push_back("InsertCDR(\"" + line->partyUri + "\",answered=" + std::to_string(answered) +
                       ",incoming=" + std::to_string(line->incoming) +
                       ",reason=" + std::to_string(line->terminateReason) + ")");
    return true;
  }
  bool SetCDR_Duartion(const CdrLine& line, const std::optional<std::string>& duration) override {
    requests.push_back("SetCDR_Duartion(id=" + std::to_string(line.recordId) + ",\"" + line.partyUri + "\",\"" +
                       duration.value_or("none") + "\")");
    return true;
  }
  VARIANT_BOOL DeleteOldCallsRecords(int16_t) override { return VARIANT_TRUE; }
  HRESULT LoadHistory(const std::string&, std::string*) override { return S_OK; }

  std::vector<std::string> requests;
  int32_t nextId = 100;
};

// Recording double: clears the line's flags the way the real stop does.
class RecordingStops final : public ICallRecording {
 public:
  void StopRecording(int32_t line, bool abort) override {
    stops.push_back("StopRecording(" + std::to_string(line) + "," + (abort ? "abort" : "keep") + ")");
    if (CPhoneLine* l = theApp.Line(line)) {
      l->m_bRecording = l->m_bAwaitingManagerLogin = l->m_bAwaitingLink = 0;
      // The line must still be in the table while its recording is stopped.
      stops.back() += l->m_pSession ? "" : "[no session]";
    } else {
      stops.back() += "[line gone]";
    }
  }
  std::vector<std::string> stops;
};

class CallsFixture : public ControlFixture {
 protected:
  void ConfigureEnvironment(ControlEnvironment& env) override {
    env.historyFactory = [this] {
      auto h = std::make_unique<RecordingHistory>();
      history = h.get();
      return std::unique_ptr<ICallHistory>(std::move(h));
    };
    env.recording = &recording;
  }

  // Initializes with `lines` lines and forgets the start-up's events and engine calls.
  void Start(int16_t lines = 3) {
    ASSERT_TRUE(Initialize(false, lines));
    Forget();
  }
  void Forget() {
    events->Clear();
    engine.ClearCalls();
    if (history) history->requests.clear();
    ClearLog();
  }

  // Calls made on one session, as "Terminate(4)", limited to the given methods.
  std::vector<std::string> SessionCalls(const fake::FakeSession* s,
                                        std::initializer_list<std::string_view> methods = {
                                            "Answer", "Terminate", "Hold", "UnHold", "Forward"}) const {
    std::vector<std::string> out;
    for (const auto& c : engine.Calls())
      if (c.object == s->Label() && std::find(methods.begin(), methods.end(), c.method) != methods.end())
        out.push_back(c.method + "(" + c.args + ")");
    return out;
  }
  // The client's PlayRing calls, as "PlayRing(0, -1)".
  std::vector<std::string> Rings() const {
    std::vector<std::string> out;
    for (const auto& c : engine.CallsTo("PlayRing")) out.push_back("PlayRing(" + c.args + ")");
    return out;
  }
  size_t CountCalls(std::string_view method) const { return engine.CallsTo(method).size(); }

  bool TimerRunning(uint32_t id) const { return loop.IsTimerRunning(id); }
  std::string WaitingRingPath() const { return tempDir + "/Sounds/Waiting_Ring.wav"; }

  void Emit(fake::FakeSession* s, RTC_SESSION_STATE state, std::optional<std::string> text = std::nullopt) {
    engine.EmitSessionState(s, state, 0, std::move(text));
  }

  RecordingHistory* history = nullptr;
  RecordingStops recording;
};

}  // namespace qen::test
