// The control's message loop: window-style timers, posted work and socket readiness.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/datetime.h"

namespace qen {

enum FdEvents : uint32_t { kFdRead = 1, kFdWrite = 2, kFdError = 4 };

class IMessageLoop {
 public:
  using TimerCallback = std::function<void(uint32_t id)>;
  using FdCallback = std::function<void(int fd, uint32_t events)>;

  virtual ~IMessageLoop() = default;
  // Periodic timer; a second start of the same id restarts it with the new period.
  virtual void SetTimer(uint32_t id, uint32_t periodMs, TimerCallback onTick) = 0;
  virtual void KillTimer(uint32_t id) = 0;
  virtual bool IsTimerRunning(uint32_t id) const = 0;
  // Runs fn on the loop's thread later. Safe from any thread.
  virtual void Post(std::function<void()> fn) = 0;
  // Readiness callbacks for a descriptor; events is a mask of FdEvents.
  virtual void WatchFd(int fd, uint32_t events, FdCallback cb) = 0;
  virtual void UnwatchFd(int fd) = 0;
};

// The real loop: epoll + timerfd + eventfd, all behind one pollable descriptor.
class EpollMessageLoop final : public IMessageLoop {
 public:
  EpollMessageLoop();
  ~EpollMessageLoop() override;
  EpollMessageLoop(const EpollMessageLoop&) = delete;
  EpollMessageLoop& operator=(const EpollMessageLoop&) = delete;

  void SetTimer(uint32_t id, uint32_t periodMs, TimerCallback onTick) override;
  void KillTimer(uint32_t id) override;
  bool IsTimerRunning(uint32_t id) const override;
  void Post(std::function<void()> fn) override;
  void WatchFd(int fd, uint32_t events, FdCallback cb) override;
  void UnwatchFd(int fd) override;

  // One descriptor that becomes readable when work is due (for a GUI loop to watch).
  int PollFd() const { return epfd_; }
  // Runs whatever is ready, waiting at most timeoutMs (-1: forever, 0: not at all).
  void RunOnce(int timeoutMs);
  // Runs until Quit() (callable from any thread).
  void Run();
  void Quit();
  // Runs until pred() is true or the time is up; answers pred().
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);

 private:
  struct Timer;
  struct Watch;
  void DrainPosted();
  int epfd_ = -1;
  int wakefd_ = -1;
  bool quit_ = false;
  std::map<uint32_t, std::shared_ptr<Timer>> timers_;
  std::map<int, std::shared_ptr<Watch>> watches_;
  std::mutex postMutex_;
  std::vector<std::function<void()>> posted_;
};

// A loop for tests: virtual time that is also the clock's "now".
class ManualMessageLoop final : public IMessageLoop, public IClock {
 public:
  explicit ManualMessageLoop(DateTime start = DateTime::FromLocal(2026, 12, 15, 9, 0, 0));

  void SetTimer(uint32_t id, uint32_t periodMs, TimerCallback onTick) override;
  void KillTimer(uint32_t id) override;
  bool IsTimerRunning(uint32_t id) const override;
  void Post(std::function<void()> fn) override;
  void WatchFd(int fd, uint32_t events, FdCallback cb) override;
  void UnwatchFd(int fd) override;
  DateTime Now() override;

  // Moves virtual time forward, firing due timers in order of their due time
  // (equal times in order of start); runs posted work first and after each tick.
  void Advance(std::chrono::milliseconds by);
  void AdvanceSeconds(int s) { Advance(std::chrono::seconds(s)); }
  // Runs posted work (also work posted while running) until none is left.
  void RunPosted();
  // Delivers readiness to a watched descriptor as if the system had reported it.
  bool SignalFd(int fd, uint32_t events);
  bool IsWatching(int fd) const { return watches_.count(fd) != 0; }
  uint32_t TimerPeriod(uint32_t id) const;
  int64_t ElapsedMs() const { return nowMs_; }
  // Moves the wall clock alone (a clock change, not time passing).
  void SetWallClock(DateTime now);

 private:
  struct Timer {
    uint32_t period;
    int64_t due;
    uint64_t seq;
    TimerCallback cb;
  };
  int64_t nowMs_ = 0;
  uint64_t seq_ = 0;
  DateTime wallStart_;
  int64_t wallOffsetMs_ = 0;
  std::map<uint32_t, Timer> timers_;
  std::map<int, std::pair<uint32_t, FdCallback>> watches_;
  std::mutex postMutex_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace qen
