/*
 * Records the control's events as named texts, stands in for the host site, and sets up a control
 * on a fake engine for unit tests. ControlFixture::SetUp makes a temporary folder, starts the
 * module, and builds the control with the fixture's loop as both loop and clock and the fake
 * engine as factory, then connects an EventRecorder. TearDown destroys the control, checks that
 * the fake engine's objects were all released without misuse, and removes the folder. Helpers emit
 * fake engine events (profile, registration, sessions) so that tests pass through the control's
 * own handlers, and they read qenlog.txt as separate entries.
 */
#include "tests/support/control_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "control/log.h"

namespace qen::test {

namespace {
std::string ArgText(const Variant& v) {
  // I2 and I4 both print through AsI4, strings are quoted UTF-8, and any other type gives "?".
  switch (v.Type()) {
    case VarType::Empty: return "empty";
    case VarType::Bool: return v.AsBool() ? "true" : "false";
    case VarType::I2:
    case VarType::I4: return std::to_string(v.AsI4());
    case VarType::Bstr: return "\"" + v.AsBstr().Utf8() + "\"";
  }
  return "?";
}

bool NameIn(const std::string& name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

std::string RecordedEvent::Text() const {
  std::string out = name + "(";
  // Arguments are joined by a bare comma, so a login event prints as UserLoggedOn("201").
  for (size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + ArgText(args[i]);
  return out + ")";
}

HRESULT EventRecorder::QueryInterface(IID iid, void** ppv) {
  // *ppv is cleared before the interface check, so a refused interface leaves it null.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (iid != IID::IUnknown && iid != IID::IQenEventSink) return E_NOINTERFACE;
  *ppv = static_cast<IQenEventSink*>(this);
  AddRef();
  return S_OK;
}

ULONG EventRecorder::Release() {
  ULONG n = --refs_;
  // The count is returned from the local variable, because the object may already be deleted.
  if (n == 0) delete this;
  return n;
}

void EventRecorder::OnEvent(DISPID dispid, const std::vector<Variant>& args) {
  RecordedEvent e;
  e.dispid = dispid;
  const MemberInfo* info = FindEvent(dispid);
  // An event without a table entry is named from its number, for example "Event42".
  e.name = info ? std::string(info->name) : "Event" + std::to_string(dispid);
  e.args = args;
  events_.push_back(e);
  // The hook runs after the event is stored, so Events() already contains it.
  if (onEvent) onEvent(e);
}

std::vector<std::string> EventRecorder::Texts() const {
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.Text());
  return out;
}

std::vector<std::string> EventRecorder::TextsOf(std::initializer_list<std::string_view> names) const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (NameIn(e.name, names)) out.push_back(e.Text());
  return out;
}

std::vector<std::string> EventRecorder::TextsExcept(std::initializer_list<std::string_view> names) const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (!NameIn(e.name, names)) out.push_back(e.Text());
  return out;
}

std::vector<std::string> EventRecorder::CallTexts() const {
  return TextsExcept({"SpeakerControlsStateUpdate", "MicControlsStateUpdate", "SpeakerVolumeChange",
                      "MicrophoneVolumeChange"});
}

size_t EventRecorder::Count(std::string_view name) const {
  return size_t(std::count_if(events_.begin(), events_.end(), [&](const RecordedEvent& e) { return e.name == name; }));
}

void TestSite::ShowAboutBox(const char* caption, const char* text) {
  // Caption and text are joined with '|'.
  aboutBoxes.push_back(std::string(caption) + "|" + text);
}

bool TestSite::GetClientRect(OAHWND window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  auto it = rects.find(window);
  // For an unknown window, false is returned and the outputs are left untouched.
  if (it == rects.end()) return false;
  *left = it->second.left;
  *top = it->second.top;
  *right = it->second.right;
  *bottom = it->second.bottom;
  return true;
}

// ---- fixture ----------------------------------------------------------------

void ControlFixture::SetUp() {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) oldCwd_ = cwd;
  // Short on purpose: the log refuses paths of 260 characters or more.
  char tmpl[] = "/tmp/qen-ctl-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  tempDir = tmpl;
  ASSERT_TRUE(theApp.InitInstance(tempDir + "/host"));

  ControlEnvironment env;
  env.loop = &loop;
  // Using the loop as the clock keeps time under the test's control.
  env.clock = &loop;
  env.engineFactory = &engine.Factory();
  env.wavePlayer = &wave;
  // Derived fixtures adjust the environment here, before the control exists.
  ConfigureEnvironment(env);
  HRESULT hr = S_OK;
  ctrl = CQENPhoneOCXCtrl::Create(env, &hr);
  ASSERT_NE(ctrl, nullptr) << "a control from an earlier test is still alive";
  ASSERT_EQ(ctrl->CreateControlWindow(&site), S_OK);
  events = new EventRecorder;
  ASSERT_EQ(ctrl->Advise(events, &cookie_), S_OK);
}

void ControlFixture::TearDown() {
  // Releasing the control first lets the engine checks see whether everything was let go.
  DestroyControl();
  if (events) {
    events->Release();
    events = nullptr;
  }
  if (!oldCwd_.empty() && ::chdir(oldCwd_.c_str()) != 0) {
  }
  std::error_code ec;
  if (!tempDir.empty()) std::filesystem::remove_all(tempDir, ec);
}

void ControlFixture::DestroyControl() {
  // Tests may call this early; after that, TearDown's call does nothing.
  if (!ctrl) return;
  // Disconnect the recorder the way a closing host does.
  if (cookie_) ctrl->Unadvise(cookie_);
  cookie_ = 0;
  ctrl->Release();
  ctrl = nullptr;
  // Checked only after the last reference to the control is gone.
  EXPECT_TRUE(engine.AllReleased()) << "still held: " << engine.OutstandingText();
  for (const auto& e : engine.Errors()) ADD_FAILURE() << "engine misuse: " << e;
}

bool ControlFixture::Initialize(bool video, int16_t lines) {
  return ctrl->InitializeClientManager(video ? VARIANT_TRUE : VARIANT_FALSE, lines) != 0;
}

// Logs on with the password "secret" and then plays the engine's side: the profile event, then
// REGISTERING and REGISTERED. The result is true only when a new UserLoggedOn was recorded.
bool ControlFixture::Register(const std::string& user, const std::string& server, const std::string& transport) {
  size_t before = events->Count("UserLoggedOn");
  if (!ctrl->Login(BStr::FromUtf8(user), BStr::FromUtf8("secret"), BStr::FromUtf8(server),
                   BStr::FromUtf8(transport)))
    return false;
  fake::FakeProfileEvent* pe = engine.ProfileEvent();
  if (pe->profile) pe->profile->userAccount = user;
  engine.Emit(pe);
  engine.EmitRegistration(RTCRS_REGISTERING);
  engine.EmitRegistration(RTCRS_REGISTERED);
  return events->Count("UserLoggedOn") > before;
}

fake::FakeSession* ControlFixture::PlaceCall(const std::string& uri, const std::string& name) {
  size_t before = engine.Sessions().size();
  if (!ctrl->MakeCall(BStr::FromUtf8("PC_TO_PC"), BStr::FromUtf8(uri), BStr::FromUtf8(name))) return nullptr;
  // Null when MakeCall returns false or when it created no new engine session.
  return engine.Sessions().size() > before ? engine.LastSession() : nullptr;
}

fake::FakeSession* ControlFixture::Offer(const std::string& uri, const std::string& name, RTC_SESSION_TYPE type) {
  fake::FakeSession* s = engine.NewIncomingSession(type, uri, name);
  engine.EmitSessionState(s, RTCSS_INCOMING);
  return s;
}

fake::FakeSession* ControlFixture::PutCall(int32_t line, RTC_SESSION_STATE state, const std::string& uri,
                                           const std::string& name, bool incoming) {
  fake::FakeSession* s = engine.NewIncomingSession(RTCST_PC_TO_PC, uri, name);
  s->state = state;
  // The line record is built directly and not through a call, so a test can start from any session
  // state. The participant fields are filled only for incoming calls.
  auto record = std::make_unique<CPhoneLine>(Manager(), line);
  s->AddRef();  // the line's reference
  record->m_pSession = s->AsSession();
  record->m_bIncoming = incoming ? 1 : 0;
  if (incoming) {
    record->m_bstrParticipantURI = BStr::FromUtf8(uri);
    record->m_bstrParticipantName = BStr::FromUtf8(name);
  }
  EXPECT_TRUE(theApp.PutLine(line, std::move(record))) << "line " << line << " is not free";
  return s;
}

std::string ControlFixture::LogText() const {
  std::ifstream in(tempDir + "/qenlog.txt", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ControlFixture::LogEntries() const {
  std::vector<std::string> out;
  std::string text = LogText();
  size_t pos = 0;
  // Entries are split at "\r\n\r\n", so "a\r\n\r\nb\r\n\r\n" and "a\r\n\r\nb" both give {"a",
  // "b"}.
  for (size_t end; (end = text.find("\r\n\r\n", pos)) != std::string::npos; pos = end + 4)
    out.push_back(text.substr(pos, end - pos));
  if (pos < text.size()) out.push_back(text.substr(pos));  // a torn last entry shows up too
  return out;
}

bool ControlFixture::LogHas(std::string_view entry) const {
  auto all = LogEntries();
  // Matches whole entries exactly, not parts of them.
  return std::find(all.begin(), all.end(), entry) != all.end();
}

void ControlFixture::ClearLog() { EmptyLog(); }

std::string ControlFixture::Hex(HRESULT hr) {
  char buf[16];
  // Lowercase with no 0x prefix, so 0x80004005 gives "80004005"; eight digits fit in the buffer.
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace qen::test
