// The module object: start, one control per process, the line table and its bounds.
#include <unistd.h>

#include "control/log.h"
#include "test_support.h"

namespace qen::test {
namespace {

// The directory of the given program path becomes the module directory and the current directory.
// The log path becomes qenlog.txt there, and old content is cleared on every load.
TEST(ModuleStart, TakesTheHostProgramsDirectoryMakesItCurrentAndEmptiesTheLog) {
  auto dir = MakeTempDir();
  auto saved = std::filesystem::current_path();
  { std::ofstream(dir / "qenlog.txt") << "old run\r\n\r\n"; }
  // The current directory is moved away first, so the check below proves that InitInstance changed
  // it.
  std::filesystem::current_path("/");
  ASSERT_TRUE(theApp.InitInstance((dir / "phone").string()));
  EXPECT_EQ(theApp.m_szModuleDir, dir.string());
  EXPECT_EQ(std::filesystem::current_path(), dir);
  EXPECT_EQ(theApp.m_strLogPath, (dir / "qenlog.txt").string());
  EXPECT_EQ(ReadFile(dir / "qenlog.txt"), "");
  WriteLog("Login succeeded");
  ASSERT_TRUE(theApp.InitInstance((dir / "phone").string()));  // a second load empties it again
  EXPECT_EQ(ReadFile(dir / "qenlog.txt"), "");
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(dir);
}

// Without an argument, the directory comes from /proc/self/exe, the running test binary.
TEST(ModuleStart, WithoutAnExecutablePathUsesTheRunningProgram) {
  auto saved = std::filesystem::current_path();
  ASSERT_TRUE(theApp.InitInstance());
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(theApp.m_szModuleDir, std::filesystem::path(exe).parent_path().string());
  std::filesystem::current_path(saved);
}

using Module = ControlTest;

// The fixture's control is registered with the module. A second Create returns null, sets
// QEN_E_CONTROL_EXISTS, logs the error and leaves the registered control in place.
TEST_F(Module, WindowCreationStoresTheControlAndASecondControlIsRefused) {
  EXPECT_EQ(theApp.m_pCtrl, ctrl);
  HRESULT hr = S_OK;
  EXPECT_EQ(CQENPhoneOCXCtrl::Create(env, &hr), nullptr);
  EXPECT_EQ(hr, QEN_E_CONTROL_EXISTS);
  EXPECT_NE(Log().find(kSecondControlError), std::string::npos);
  EXPECT_EQ(theApp.m_pCtrl, ctrl) << "the live control is untouched";
}

// Releasing the control clears the module's control pointer, line table and remote video window. A
// new control can then be created, given a window and registered.
TEST_F(Module, ADestroyedControlLeavesTheModuleReadyForTheNext) {
  ctrl->SetRemoteVideoHwnd(5);
  theApp.AllocateLines(3);
  theApp.PutLine(1, std::make_unique<CPhoneLine>(nullptr, 1));
  ctrl->Unadvise(cookie);
  ctrl->Release();
  EXPECT_EQ(theApp.m_pCtrl, nullptr);
  EXPECT_EQ(theApp.m_ppLines, nullptr);
  EXPECT_EQ(theApp.m_hRemoteVideoWnd, 0);
  ctrl = CQENPhoneOCXCtrl::Create(env);
  ASSERT_NE(ctrl, nullptr);
  ASSERT_EQ(ctrl->CreateControlWindow(nullptr), S_OK);
  ctrl->Advise(&sink, &cookie);
  EXPECT_EQ(theApp.m_pCtrl, ctrl);
}

// FindFreeLine reports the lowest empty index, or false when the table is full. PutLine keeps an
// occupied entry and refuses it. Line, PutLine and DeleteLine reject indexes outside the table.
// ForEachLine visits the occupied lines in index order.
TEST_F(Module, LineTableFindsTheLowestFreeLineAndRefusesIndexesOutsideIt) {
  ASSERT_TRUE(theApp.AllocateLines(3));
  int32_t free = -1;
  ASSERT_TRUE(theApp.FindFreeLine(&free));
  EXPECT_EQ(free, 0);
  ASSERT_TRUE(theApp.PutLine(0, std::make_unique<CPhoneLine>(nullptr, 0)));
  ASSERT_TRUE(theApp.PutLine(1, std::make_unique<CPhoneLine>(nullptr, 1)));
  EXPECT_FALSE(theApp.PutLine(1, std::make_unique<CPhoneLine>(nullptr, 1))) << "an occupied entry is kept";
  ASSERT_TRUE(theApp.FindFreeLine(&free));
  EXPECT_EQ(free, 2);
  theApp.DeleteLine(1);
  ASSERT_TRUE(theApp.FindFreeLine(&free));
  EXPECT_EQ(free, 1) << "always the lowest free index";
  ASSERT_TRUE(theApp.PutLine(1, std::make_unique<CPhoneLine>(nullptr, 1)));
  ASSERT_TRUE(theApp.PutLine(2, std::make_unique<CPhoneLine>(nullptr, 2)));
  EXPECT_FALSE(theApp.FindFreeLine(&free));

  // Below zero, just past the end, and the far ends of the int16 range.
  for (int32_t bad : {-1, 3, 32767, -32768}) {
    EXPECT_EQ(theApp.Line(bad), nullptr) << bad;
    EXPECT_FALSE(theApp.PutLine(bad, std::make_unique<CPhoneLine>(nullptr, bad))) << bad;
    theApp.DeleteLine(bad);  // must not touch memory outside the table
  }
  std::vector<int32_t> visited;
  theApp.ForEachLine([&](int32_t i, CPhoneLine* line) {
    EXPECT_EQ(line->m_shLineIndex, i);
    visited.push_back(i);
  });
  EXPECT_EQ(visited, (std::vector<int32_t>{0, 1, 2}));
}

// A new line waits for its connection and its start time, has no flags set, no record id (-1), no
// participant, no reason and no session.
TEST_F(Module, ANewLineStartsWithItsDocumentedValues) {
  CPhoneLine line(nullptr, 2);
  EXPECT_EQ(line.m_bNotYetConnected, 1);
  EXPECT_EQ(line.m_bStartTimePending, 1);
  EXPECT_EQ(line.m_bRecording | line.m_bIncoming | line.m_bLocalVideo | line.m_bRemoteVideo, 0);
  EXPECT_EQ(line.m_lCDRRecordID, -1);
  EXPECT_EQ(line.m_shLineIndex, 2);
  EXPECT_TRUE(line.m_bstrParticipantURI.IsNull());
  EXPECT_EQ(line.m_lTerminateReason, 0);
  EXPECT_EQ(line.m_pSession, nullptr);
  EXPECT_FALSE(line.HasSession()) << "a line without an owner does nothing";
}

// An occupied line inside the table answers true to both queries. Outside the two-line table, both
// answer false.
TEST_F(Module, LineMethodsAnswerFalseForIndexesOutsideTheTable) {
  theApp.AllocateLines(2);
  theApp.PutLine(1, std::make_unique<CPhoneLine>(nullptr, 1));
  theApp.Line(1)->m_bRecording = 1;
  EXPECT_EQ(ctrl->IsThereAnEstablishedSession(1), VARIANT_TRUE);
  EXPECT_EQ(ctrl->IsSessionBeingRecorded(1), VARIANT_TRUE);
  for (int16_t bad : {int16_t(-1), int16_t(2), int16_t(32767)}) {
    EXPECT_EQ(ctrl->IsThereAnEstablishedSession(bad), VARIANT_FALSE) << bad;
    EXPECT_EQ(ctrl->IsSessionBeingRecorded(bad), VARIANT_FALSE) << bad;
  }
}

// Records each drawing call as text so the test can compare the exact sequence.
struct CanvasLog : IQenCanvas {
  void FillRect(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t rgb) override {
    ops.push_back("fill " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
                  std::to_string(b) + " " + std::to_string(rgb));
  }
  void Ellipse(int32_t l, int32_t t, int32_t r, int32_t b) override {
    ops.push_back("ellipse " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
                  std::to_string(b));
  }
  std::vector<std::string> ops;
};

// Records the about box's caption and text, joined by "|". It reports no client rectangle.
struct SiteLog : IQenHostSite {
  void ShowAboutBox(const char* caption, const char* text) override { shown = std::string(caption) + "|" + text; }
  bool GetClientRect(OAHWND, int32_t*, int32_t*, int32_t*, int32_t*) override { return false; }
  std::string shown;
};

// Draw fills the given rectangle with white and then draws an ellipse in the same rectangle. The
// control is recreated with a site, because the about box is shown only through one.
TEST_F(Module, DrawsAWhiteFieldWithAnInscribedEllipseAndShowsTheAboutBoxThroughTheSite) {
  CanvasLog canvas;
  ctrl->Draw(&canvas, 0, 0, 40, 20);
  EXPECT_EQ(canvas.ops, (std::vector<std::string>{"fill 0,0,40,20 16777215", "ellipse 0,0,40,20"}));
  ctrl->AboutBox();  // a headless host: nothing happens
  ctrl->Unadvise(cookie);
  ctrl->Release();
  SiteLog site;
  ctrl = CQENPhoneOCXCtrl::Create(env);
  ctrl->CreateControlWindow(&site);
  ctrl->Advise(&sink, &cookie);
  ctrl->AboutBox();
  EXPECT_EQ(site.shown, "About QEN SIP OCX Control|QEN SIP ActiveX Control, Version 1.0");
}

}  // namespace
}  // namespace qen::test
