// The manual loop (virtual time) and the real epoll loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_loop.h"

namespace {

using namespace std::chrono_literals;
using qen::DateTime;
using qen::EpollMessageLoop;
using qen::ManualMessageLoop;

using Tick = std::pair<uint32_t, int64_t>;  // timer id, virtual ms when it fired

// Timer 1 has a 300 ms period and fires at 300, 600 and 900. Timers 2 and 3 have 500 ms periods
// and fire at 500 and 1000. Where due times tie, the timer that was started earlier fires first,
// so 2 comes before 3.
TEST(ManualLoop, TimersFireInDueOrderWithTiesInStartOrder) {
  ManualMessageLoop loop;
  std::vector<Tick> ticks;
  auto record = [&](uint32_t id) { ticks.emplace_back(id, loop.ElapsedMs()); };
  loop.SetTimer(2, 500, record);
  loop.SetTimer(1, 300, record);
  loop.SetTimer(3, 500, record);  // same due times as 2, started later
  loop.Advance(1000ms);
  const std::vector<Tick> expected = {{1, 300}, {2, 500}, {3, 500}, {1, 600}, {1, 900}, {2, 1000}, {3, 1000}};
  EXPECT_EQ(ticks, expected);
  EXPECT_EQ(loop.ElapsedMs(), 1000);
  EXPECT_EQ(loop.TimerPeriod(1), 300u);
  // An unknown timer id reports a period of 0.
  EXPECT_EQ(loop.TimerPeriod(9), 0u);
}

TEST(ManualLoop, RestartResetsDueTimeAndPeriod) {
  ManualMessageLoop loop;
  std::vector<Tick> ticks;
  auto record = [&](uint32_t id) { ticks.emplace_back(id, loop.ElapsedMs()); };
  loop.SetTimer(1, 500, record);
  loop.Advance(400ms);
  // Setting an existing id again restarts it from now, so the first due time moves from 500 to 400
  // + 500 = 900.
  loop.SetTimer(1, 500, record);
  loop.Advance(400ms);
  EXPECT_TRUE(ticks.empty());
  loop.Advance(100ms);
  EXPECT_EQ(ticks, (std::vector<Tick>{{1, 900}}));

  // Restarting from inside its own callback with another period.
  loop.KillTimer(1);
  ticks.clear();
  loop.SetTimer(2, 100, [&](uint32_t id) {
    record(id);
    // Re-setting the timer inside its own callback starts a fresh 250 ms period from 1000, giving
    // ticks at 1250 and 1500. The 1500 tick shows that Advance fires timers due exactly at its
    // end.
    loop.SetTimer(2, 250, record);
  });
  loop.Advance(600ms);
  EXPECT_EQ(ticks, (std::vector<Tick>{{2, 1000}, {2, 1250}, {2, 1500}}));
  EXPECT_EQ(loop.TimerPeriod(2), 250u);
}

// Timers 1 and 2 are both due at 100. Timer 1 was started first, so it runs first, and killing 2
// there stops 2 even though 2 is already due. Timer 3 fires at 150 and 300, and its next tick at
// 450 is past the 350 ms window.
TEST(ManualLoop, KillInsideCallback) {
  ManualMessageLoop loop;
  std::vector<Tick> ticks;
  auto record = [&](uint32_t id) { ticks.emplace_back(id, loop.ElapsedMs()); };
  // 1 kills itself and 2, which is due at the same instant.
  loop.SetTimer(1, 100, [&](uint32_t id) {
    record(id);
    loop.KillTimer(1);
    loop.KillTimer(2);
  });
  loop.SetTimer(2, 100, record);
  loop.SetTimer(3, 150, record);
  loop.Advance(350ms);
  EXPECT_EQ(ticks, (std::vector<Tick>{{1, 100}, {3, 150}, {3, 300}}));
  EXPECT_FALSE(loop.IsTimerRunning(1));
  EXPECT_FALSE(loop.IsTimerRunning(2));
  EXPECT_TRUE(loop.IsTimerRunning(3));
}

// Work posted from a timer callback, and work posted in turn from that posted work, runs before
// the next timer due at the same instant.
TEST(ManualLoop, PostedWorkRunsBetweenTicksAndFromOtherThreads) {
  ManualMessageLoop loop;
  std::vector<std::string> order;
  loop.SetTimer(1, 100, [&](uint32_t) {
    order.push_back("tick1");
    loop.Post([&] {
      order.push_back("posted");
      loop.Post([&] { order.push_back("posted-again"); });
    });
  });
  loop.SetTimer(2, 100, [&](uint32_t) { order.push_back("tick2"); });
  loop.Advance(100ms);
  EXPECT_EQ(order, (std::vector<std::string>{"tick1", "posted", "posted-again", "tick2"}));

  int counter = 0;  // touched only by the loop's thread
  std::vector<std::thread> posters;
  // Four threads each post 250 increments, for 1000 in total. None of them runs until RunPosted
  // drains the queue on the test thread.
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) loop.Post([&] { ++counter; });
    });
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(counter, 0);
  loop.RunPosted();
  EXPECT_EQ(counter, 1000);
}

// Now advances by whole elapsed seconds only, so 1999 ms still reads as one second later and 2000
// ms reads as two.
TEST(ManualLoop, NowFollowsVirtualTimeAndWallClockChanges) {
  ManualMessageLoop loop(DateTime::FromLocal(2026, 12, 15, 9, 0, 0));
  loop.Advance(1999ms);
  EXPECT_EQ(loop.Now(), DateTime::FromLocal(2026, 12, 15, 9, 0, 1));
  loop.Advance(1ms);
  EXPECT_EQ(loop.Now(), DateTime::FromLocal(2026, 12, 15, 9, 0, 2));
  loop.AdvanceSeconds(3600);
  EXPECT_EQ(loop.Now(), DateTime::FromLocal(2026, 12, 15, 10, 0, 2));

  bool fired = false;
  loop.SetTimer(7, 1000, [&](uint32_t) { fired = true; });
  // SetWallClock moves Now without advancing virtual time, so the 1000 ms timer stays pending
  // until Advance supplies the time.
  loop.SetWallClock(DateTime::FromLocal(2027, 1, 1, 0, 0, 0));
  EXPECT_EQ(loop.Now(), DateTime::FromLocal(2027, 1, 1, 0, 0, 0));
  EXPECT_FALSE(fired);  // a clock change is not time passing
  loop.Advance(1000ms);
  EXPECT_TRUE(fired);
  EXPECT_EQ(loop.Now(), DateTime::FromLocal(2027, 1, 1, 0, 0, 1));
}

// SignalFd returns whether anything was delivered. A write signal is not delivered to a read-only
// watch, an unknown or unwatched fd gets nothing, and an error signal is delivered even though
// only read was watched, arriving with the read bit also set.
TEST(ManualLoop, SignalFdDeliversOnlyWatchedReadiness) {
  ManualMessageLoop loop;
  std::vector<uint32_t> seen;
  loop.WatchFd(5, qen::kFdRead, [&](int fd, uint32_t ev) {
    EXPECT_EQ(fd, 5);
    seen.push_back(ev);
  });
  EXPECT_TRUE(loop.SignalFd(5, qen::kFdRead));
  EXPECT_FALSE(loop.SignalFd(5, qen::kFdWrite));
  EXPECT_TRUE(loop.SignalFd(5, qen::kFdError));
  EXPECT_FALSE(loop.SignalFd(6, qen::kFdRead));
  loop.UnwatchFd(5);
  EXPECT_FALSE(loop.SignalFd(5, qen::kFdRead));
  EXPECT_EQ(seen, (std::vector<uint32_t>{qen::kFdRead, qen::kFdError | qen::kFdRead}));
}

// --- the real loop: small periods, every wait bounded ---

TEST(EpollLoop, PeriodicTimerTicksUntilKilled) {
  // RunUntil returns true once the predicate holds within the timeout. The extra 50 ms run
  // afterwards confirms that the killed timer stays silent.
  EpollMessageLoop loop;
  int ticks = 0;
  loop.SetTimer(1, 10, [&](uint32_t id) {
    EXPECT_EQ(id, 1u);
    if (++ticks == 3) loop.KillTimer(1);
  });
  EXPECT_TRUE(loop.RunUntil([&] { return ticks >= 3; }, 2s));
  EXPECT_FALSE(loop.IsTimerRunning(1));
  loop.RunUntil([] { return false; }, 50ms);
  EXPECT_EQ(ticks, 3);
}

TEST(EpollLoop, AccumulatedExpirationsFireOnceAndRestartStartsAFreshPeriod) {
  EpollMessageLoop loop;
  int ticks = 0;
  loop.SetTimer(1, 5, [&](uint32_t) { ++ticks; });
  // About eight 5 ms periods pass while the loop is idle, yet RunOnce runs the callback once for
  // them all.
  std::this_thread::sleep_for(40ms);  // several periods pass unserved
  loop.RunOnce(0);
  EXPECT_EQ(ticks, 1);

  std::this_thread::sleep_for(20ms);
  // The timer has expired again during the sleep, but re-setting it with a 1000 ms period discards
  // that pending expiration, so RunOnce fires nothing and the count stays 1.
  loop.SetTimer(1, 1000, [&](uint32_t) { ticks += 100; });  // expired, then restarted
  loop.RunOnce(0);
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(loop.IsTimerRunning(1));
}

TEST(EpollLoop, PostFromAnotherThreadWakesRunAndQuitStopsIt) {
  EpollMessageLoop loop;
  bool timedOut = false;
  // If the poster never arrives, this guard timer ends Run after 2 s, and the test then fails on
  // timedOut instead of hanging.
  loop.SetTimer(99, 2000, [&](uint32_t) {  // guard: never hang the suite
    timedOut = true;
    loop.Quit();
  });
  std::atomic<bool> ran{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    loop.Post([&] { ran = true; });
    loop.Quit();
  });
  // Run blocks until Quit. The post is made before Quit, and the test expects the posted task to
  // have run by the time Run returns.
  loop.Run();
  poster.join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(timedOut);
}

TEST(EpollLoop, PollFdBecomesReadableWhenWorkIsPosted) {
  EpollMessageLoop loop;
  // PollFd lets an outer poll wait for the loop. It stays readable while posted work is pending
  // and stops being readable once RunOnce drains that work.
  pollfd p{loop.PollFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  std::thread([&] { loop.Post([] {}); }).join();
  EXPECT_EQ(poll(&p, 1, 1000), 1);
  loop.RunOnce(0);
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

class EpollSocketTest : public ::testing::Test {
 protected:
  // Both ends of the socket pair are closed in TearDown. ClosePeer sets its end to -1 so that
  // TearDown skips it.
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0); }
  void TearDown() override {
    for (int fd : sv_)
      if (fd >= 0) close(fd);
  }
  void ClosePeer() {
    close(sv_[1]);
    sv_[1] = -1;
  }
  int sv_[2] = {-1, -1};
};

TEST_F(EpollSocketTest, ReadReadinessDataAndHangup) {
  EpollMessageLoop loop;
  std::string got;
  std::vector<uint32_t> events;
  loop.WatchFd(sv_[0], qen::kFdRead, [&](int fd, uint32_t ev) {
    events.push_back(ev);
    char buf[16];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    // On hangup the read returns 0, so got is unchanged. Unwatching here stops any further
    // callbacks for the closed socket.
    if (ev & qen::kFdError) loop.UnwatchFd(fd);
  });
  loop.RunOnce(0);
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(write(sv_[1], "hi", 2), 2);
  ASSERT_TRUE(loop.RunUntil([&] { return got == "hi"; }, 2s));
  EXPECT_EQ(events.front(), qen::kFdRead);

  ClosePeer();
  // Closing the peer is reported as an error event that also carries the read bit.
  ASSERT_TRUE(loop.RunUntil([&] { return (events.back() & qen::kFdError) != 0; }, 2s));
  EXPECT_TRUE(events.back() & qen::kFdRead);
  const size_t seen = events.size();
  loop.RunUntil([] { return false; }, 20ms);
  EXPECT_EQ(events.size(), seen);  // unwatched from its own callback
}

// Whatever fires first in a batch can kill, restart or unwatch the others; the rest
// must then stay silent (and, under the sanitizer, must not touch freed entries).
TEST_F(EpollSocketTest, CallbacksChangingEntriesLaterInTheSameBatch) {
  // All three timers and the socket are ready in one RunOnce. Whichever timer callback runs first
  // kills the three timers, starts timer 4, re-creates id 1 with a 1000 ms period and unwatches
  // the socket, so exactly one callback runs in that batch.
  EpollMessageLoop loop;
  std::vector<std::string> calls;
  bool replacementFired = false;
  auto killer = [&](uint32_t id) {
    calls.push_back("timer" + std::to_string(id));
    for (uint32_t other : {1u, 2u, 3u}) loop.KillTimer(other);
    loop.SetTimer(4, 1000, [&](uint32_t) { replacementFired = true; });
    loop.SetTimer(1, 1000, [&](uint32_t) { replacementFired = true; });  // same id, new entry
    loop.UnwatchFd(sv_[0]);
  };
  loop.SetTimer(1, 5, killer);
  loop.SetTimer(2, 5, killer);
  loop.SetTimer(3, 5, killer);
  loop.WatchFd(sv_[0], qen::kFdRead, [&](int, uint32_t) { calls.push_back("socket"); });
  ASSERT_EQ(write(sv_[1], "x", 1), 1);
  std::this_thread::sleep_for(30ms);  // all three timers and the socket are ready together
  loop.RunOnce(0);
  ASSERT_EQ(calls.size(), 1u);
  // This is a prefix check, because which timer wins the race is not fixed.
  EXPECT_EQ(calls[0].rfind("timer", 0), 0u);
  EXPECT_FALSE(replacementFired);
  // Id 1 is running again only because the killer re-created it; id 2 stays killed.
  EXPECT_TRUE(loop.IsTimerRunning(1));
  EXPECT_FALSE(loop.IsTimerRunning(2));
  // The written byte is never read, but the socket is no longer watched, so no callback sees it.
  loop.RunOnce(0);  // the unread byte no longer reaches anyone
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
