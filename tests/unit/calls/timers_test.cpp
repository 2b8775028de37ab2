// The re-login tick and the recording watchdog.
#include "tests/unit/calls/calls_fixture.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test drives the fixture's virtual clock through loop.AdvanceSeconds, so timer ticks happen
// exactly at whole seconds.
class TimersTest : public CallsFixture {};

// A rejected registration starts the relogin timer. It asks for a profile every 5 s, using the
// account and server given to Login.
TEST_F(TimersTest, ReloginEveryFiveSecondsWhileNotRegistered) {
  Start();
  ASSERT_TRUE(ctrl->Login(BStr::FromUtf8("alice"), BStr::FromUtf8("pw"), BStr::FromUtf8("pbx.example.com"),
                          BStr::FromUtf8("UDP")));
  engine.EmitRegistration(RTCRS_REJECTED);
  ASSERT_TRUE(TimerRunning(kReloginTimer));
  // Counting of GetProfile calls starts after the rejection, so the Login itself is not counted.
  engine.ClearCalls();
  loop.AdvanceSeconds(4);
  EXPECT_EQ(CountCalls("GetProfile"), 0u);
  // Ten seconds have now passed, so the ticks at 5 s and 10 s give exactly two requests.
  loop.AdvanceSeconds(6);
  EXPECT_EQ(CountCalls("GetProfile"), 2u);
  ASSERT_TRUE(engine.LastProfileRequest().has_value());
  EXPECT_EQ(engine.LastProfileRequest()->account, "alice");
  EXPECT_EQ(engine.LastProfileRequest()->server, "pbx.example.com");
}

// The timer is started by hand while registered; across two tick periods it asks for no profile.
TEST_F(TimersTest, ReloginTickDoesNothingWhileRegistered) {
  Start();
  ASSERT_TRUE(Register());
  ctrl->SetControlTimer(kReloginTimer, 5000);
  engine.ClearCalls();
  loop.AdvanceSeconds(10);
  EXPECT_EQ(CountCalls("GetProfile"), 0u);
}

// awaitingManagerLogin picks which wait flag and start time the test sets on the line; event is
// the host event that the time-out must fire.
struct WatchdogCase {
  const char* name;
  bool awaitingManagerLogin;
  const char* event;
};
void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << c.name; }

class WatchdogTest : public CallsFixture, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(WatchdogTest, TimesOutAfterFourSecondsAndAbortsTheRecording) {
  Start();
  Offer("sip:a@x", "A");
  Offer("sip:b@x", "B");
  CPhoneLine* line = Line(1);
  line->m_bRecording = 1;
  if (GetParam().awaitingManagerLogin) {
    line->m_bAwaitingManagerLogin = 1;
    line->m_dtManagerLogin = loop.Now();
  } else {
    line->m_bAwaitingLink = 1;
    line->m_dtRecordKeyed = loop.Now();
  }
  // A 1 s watchdog period means the time-out is caught at the first tick where 4 s have passed.
  ctrl->SetControlTimer(kRecordingWatchdogTimer, 1000);
  Forget();
  loop.AdvanceSeconds(3);
  EXPECT_THAT(events->TextsOf({GetParam().event}), IsEmpty());
  loop.AdvanceSeconds(1);
  EXPECT_THAT(events->TextsOf({GetParam().event}), ElementsAre(std::string(GetParam().event) + "(1)"));
  EXPECT_THAT(recording.stops, ElementsAre("StopRecording(1,abort)"));
  loop.AdvanceSeconds(3);  // reported once
  EXPECT_EQ(events->Count(GetParam().event), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WatchdogTest,
    ::testing::Values(WatchdogCase{"ManagerLogin", true, "LoginToEngineEventsViewerTimeout"},
                      WatchdogCase{"Link", false, "RetrieveParticipantUriTimeout"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qen::test
