// Small helpers shared by the control's own tests.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/automation.h"
#include "control/ctrl.h"
#include "control/module.h"
#include "platform/message_loop.h"
#include "platform/wave_player.h"

namespace qen::test {

// Creates a uniquely named directory under the system temp directory. mkdtemp rewrites the XXXXXX
// suffix in place, so the template is first copied into a writable, null-terminated buffer.
inline std::filesystem::path MakeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qen-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return std::filesystem::path(::mkdtemp(buf.data()));
}

// Returns the whole file as bytes; binary mode keeps line endings exactly as they were written.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Records every event as one text line: Name(arg, ...).
class RecordingSink final : public IQenEventSink {
 public:
  // Answers only IUnknown and IQenEventSink, and adds a reference when it succeeds, as COM callers
  // expect.
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (iid != IID::IUnknown && iid != IID::IQenEventSink) return E_NOINTERFACE;
    *ppv = static_cast<IQenEventSink*>(this);
    AddRef();
    return S_OK;
  }
  // refs starts at 1 and Release never deletes the sink, because it lives as a member of the
  // fixture; the count only tracks AddRef and Release balance.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // An event with no known name is written as "?" followed by its dispid. String arguments are
  // quoted and other arguments use their display text, so a number 0 and an empty string give
  // Name(0,"").
  void OnEvent(DISPID dispid, const std::vector<Variant>& args) override {
    const MemberInfo* m = FindEvent(dispid);
    std::string line = m ? std::string(m->name) : "?" + std::to_string(dispid);
    line += "(";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) line += ",";
      line += args[i].Type() == VarType::Bstr ? "\"" + args[i].ToDisplayString() + "\"" : args[i].ToDisplayString();
    }
    line += ")";
    events.push_back(line);
    // onEvent runs after the line is stored, so a handler already sees this event in events.
    if (onEvent) onEvent(dispid);
  }
  std::vector<std::string> events;
  std::function<void(DISPID)> onEvent;
  ULONG refs = 1;
};

// A module started in a temporary "host program" directory and a control on the manual loop.
class ControlTest : public ::testing::Test {
 protected:
  // The module is started in the host directory before the control is created. The environment
  // routes both the loop and the clock to the manual loop and the wave player to the recorder, and
  // the sink is advised last.
  void SetUp() override {
    dir = MakeTempDir();
    savedCwd = std::filesystem::current_path();
    theApp.InitInstance((dir / "host").string());
    env.loop = &loop;
    env.clock = &loop;
    env.wavePlayer = &player;
    ctrl = CQENPhoneOCXCtrl::Create(env);
    ASSERT_NE(ctrl, nullptr);
    ASSERT_EQ(ctrl->CreateControlWindow(nullptr), S_OK);
    ASSERT_EQ(ctrl->Advise(&sink, &cookie), S_OK);
  }
  // ctrl stays null if SetUp failed before Create. The working directory is put back before the
  // temporary directory is removed, so later tests never run from a deleted directory.
  void TearDown() override {
    if (ctrl) {
      ctrl->Unadvise(cookie);
      ctrl->Release();
    }
    std::filesystem::current_path(savedCwd);
    std::filesystem::remove_all(dir);
  }
  std::string Log() const { return ReadFile(dir / "qenlog.txt"); }

  std::filesystem::path dir, savedCwd;
  ManualMessageLoop loop;
  RecordingWavePlayer player;
  ControlEnvironment env;
  CQENPhoneOCXCtrl* ctrl = nullptr;
  RecordingSink sink;
  DWORD cookie = 0;
};

}  // namespace qen::test
