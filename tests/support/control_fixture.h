// A control on the scriptable fake engine, in virtual time, for unit tests.
//
// Each test gets:
//   loop     ManualMessageLoop: the control's window loop and its clock ("now").
//   engine   qen::fake::FakeEngine: the engine the control creates its client from.
//   wave     RecordingWavePlayer: what the control played as sound files.
//   site     TestSite given to the control's window: host window rectangles.
//   ctrl     CQENPhoneOCXCtrl, created with its window (theApp.m_pCtrl is set),
//            module started in a fresh temporary folder, so "qenlog.txt" is there.
//   events   EventRecorder advised on ctrl: every event the host would see.
//
// TearDown destroys the control and then expects every engine reference to be
// released and no misuse recorded by the fake (a leaked session, a double
// release). Call DestroyControl() to do that earlier inside a test.
//
// Typical use:
//   class MyTest : public qen::test::ControlFixture {};
//   TEST_F(MyTest, Something) {
//     ASSERT_TRUE(Initialize());             // InitializeClientManager(false, 3)
//     ASSERT_TRUE(Register());               // Login + profile + REGISTERED
//     events->Clear();
//     auto* s = PlaceCall("200");            // MakeCall on the current line
//     engine.EmitSessionState(s, RTCSS_CONNECTED);
//     EXPECT_THAT(events->Texts(), ...);
//     EXPECT_TRUE(LogHas("MakeCall succeeded"));
//   }
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "control/automation.h"
#include "control/ctrl.h"
#include "control/environment.h"
#include "control/module.h"
#include "control/phone_line.h"
#include "engine/client_manager.h"
#include "platform/message_loop.h"
#include "platform/wave_player.h"
#include "rtc/fake/fake_engine.h"

namespace qen::test {

// One event as the host received it.
struct RecordedEvent {
  DISPID dispid = 0;
  std::string name;  // the event's name in the type library
  std::vector<Variant> args;
  // `IncomingSession("Bob","sip:bob@x",1)`: strings quoted, numbers in decimal,
  // booleans as true/false, no spaces.
  std::string Text() const;
};

// The host's event sink: records every event in order.
class EventRecorder final : public IQenEventSink {
 public:
  HRESULT QueryInterface(IID iid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  void OnEvent(DISPID dispid, const std::vector<Variant>& args) override;

  const std::vector<RecordedEvent>& Events() const { return events_; }
  // Every event as text, in order.
  std::vector<std::string> Texts() const;
  // Only the events with one of these names.
  std::vector<std::string> TextsOf(std::initializer_list<std::string_view> names) const;
  // Every event but those with one of these names.
  std::vector<std::string> TextsExcept(std::initializer_list<std::string_view> names) const;
  // Without the media-settings events (SpeakerControlsStateUpdate,
  // MicControlsStateUpdate, SpeakerVolumeChange, MicrophoneVolumeChange) that
  // accompany many steps.
  std::vector<std::string> CallTexts() const;
  size_t Count(std::string_view name) const;
  void Clear() { events_.clear(); }

  // Runs inside each event after it was recorded: a host calling back into the
  // control from its handler.
  std::function<void(const RecordedEvent&)> onEvent;

 private:
  std::vector<RecordedEvent> events_;
  ULONG refs_ = 1;
};

// The container's site: host window rectangles and About boxes shown.
class TestSite final : public IQenHostSite {
 public:
  struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  };
  void ShowAboutBox(const char* caption, const char* text) override;
  // false for a window not in rects.
  bool GetClientRect(OAHWND window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) override;

  std::map<OAHWND, Rect> rects;
  std::vector<std::string> aboutBoxes;  // "caption|text"
};

class ControlFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Change the environment before the control is created (SetUp calls it).
  virtual void ConfigureEnvironment(ControlEnvironment& env) {}

  ManualMessageLoop loop;
  fake::FakeEngine engine{loop};
  RecordingWavePlayer wave;
  TestSite site;        // given to CreateControlWindow
  std::string tempDir;  // the module directory; removed after the test
  CQENPhoneOCXCtrl* ctrl = nullptr;
  EventRecorder* events = nullptr;

  CClientManager* Manager() const { return ctrl ? ctrl->m_pClientManager : nullptr; }
  CPhoneLine* Line(int32_t index) const { return theApp.Line(index); }

  // InitializeClientManager(video, lines); its answer.
  bool Initialize(bool video = false, int16_t lines = 3);
  // Login, the profile event, REGISTERING and REGISTERED (status 0), the way the
  // engine answers a good log-on. True when the host saw UserLoggedOn.
  bool Register(const std::string& user = "alice", const std::string& server = "pbx.example.com",
                const std::string& transport = "UDP");
  // MakeCall("PC_TO_PC", uri, name) on the current line; the engine's new
  // session, or null when MakeCall answered false.
  fake::FakeSession* PlaceCall(const std::string& uri, const std::string& name = "");
  // An offered call: a new incoming session announced with RTCSS_INCOMING.
  fake::FakeSession* Offer(const std::string& uri, const std::string& name,
                           RTC_SESSION_TYPE type = RTCST_PC_TO_PC);

  // A line holding a session in the given state, put straight into the table
  // (no engine call, no event): for tests that start from a call in some state.
  fake::FakeSession* PutCall(int32_t line, RTC_SESSION_STATE state, const std::string& uri = "sip:bob@example.com",
                             const std::string& name = "Bob", bool incoming = false);

  // ---- the diagnostic log ----
  std::string LogText() const;
  // The log's entries without their "\r\n\r\n" separators, in order.
  std::vector<std::string> LogEntries() const;
  bool LogHas(std::string_view entry) const;
  void ClearLog();
  // "%x" of an HRESULT as the log prints it.
  static std::string Hex(HRESULT hr);

  // Destroys the control now (unadvising the recorder first) and checks the
  // engine's reference accounting. Safe to call twice.
  void DestroyControl();

 private:
  std::string oldCwd_;
  DWORD cookie_ = 0;
};

}  // namespace qen::test
