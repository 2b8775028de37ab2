// The control's close and destruction with a live engine.
#include <gmock/gmock.h>

#include "tests/support/control_fixture.h"

namespace qen::test {
namespace {

using Lifecycle = ControlFixture;

TEST_F(Lifecycle, ClosingWhileRegisteredLogsTheUserOffFirst) {
  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(Register());
  PutCall(1, RTCSS_CONNECTED);
  engine.ClearCalls();
  ASSERT_EQ(ctrl->Close(), S_OK);
  auto calls = engine.EngineCallTexts();
  // The running call is ended, then registration and presence are switched off.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_THAT(calls[0], ::testing::EndsWith(".Terminate(5)"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "client.DisableProfile(profile#1)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "client.DisablePresence()"), calls.end());
  EXPECT_EQ(Manager()->m_pProfile, nullptr);
}

TEST_F(Lifecycle, DestroyingWithCallsOnSeveralLinesReleasesEachSessionOnceAndEndsNothing) {
  ASSERT_TRUE(Initialize(false, 3));
  PutCall(0, RTCSS_CONNECTED);
  PutCall(1, RTCSS_HOLD);
  PutCall(2, RTCSS_INCOMING, "sip:carol@example.com", "Carol", true);
  engine.ClearCalls();
  events->Clear();
  DestroyControl();  // checks that every engine reference came back exactly once
  EXPECT_TRUE(engine.AllReleased()) << engine.OutstandingText();
  EXPECT_TRUE(engine.Errors().empty());
  EXPECT_TRUE(engine.CallsTo("Terminate").empty()) << "destruction ends no call";
  EXPECT_TRUE(engine.CallsTo("Shutdown").empty());
  EXPECT_EQ(theApp.m_ppLines, nullptr);
}

}  // namespace
}  // namespace qen::test
