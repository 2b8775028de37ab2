#include "platform/message_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace qen {

namespace {

// An epoll event carries a token, never a pointer: kind, a serial and the timer id or
// descriptor. An event that outlives its entry then finds nothing instead of freed memory.
enum class Kind : uint64_t { Wake = 1, Timer = 2, Watch = 3 };

uint64_t MakeToken(Kind kind, uint32_t key) {
  static std::atomic<uint32_t> serial{0};
  const uint64_t s = (serial.fetch_add(1, std::memory_order_relaxed) + 1) & 0x3FFFFFFFu;
  return (static_cast<uint64_t>(kind) << 62) | (s << 32) | key;
}
Kind TokenKind(uint64_t token) { return static_cast<Kind>(token >> 62); }
uint32_t TokenKey(uint64_t token) { return static_cast<uint32_t>(token); }

const uint64_t kWakeToken = MakeToken(Kind::Wake, 0);

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Window timers have a floor; a zero period would never fire (or spin).
uint32_t ClampPeriod(uint32_t ms) { return ms == 0 ? 1 : ms; }

uint32_t ToEpoll(uint32_t events) {
  uint32_t e = 0;
  if (events & kFdRead) e |= EPOLLIN;
  if (events & kFdWrite) e |= EPOLLOUT;
  return e;
}

uint32_t FromEpoll(uint32_t e) {
  uint32_t events = 0;
  if (e & EPOLLIN) events |= kFdRead;
  if (e & EPOLLOUT) events |= kFdWrite;
  if (e & (EPOLLERR | EPOLLHUP)) events |= kFdError | kFdRead;
  return events;
}

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

struct EpollMessageLoop::Timer {
  ~Timer() { CloseFd(fd); }
  uint64_t token = 0;
  uint32_t id = 0;
  int fd = -1;
  uint32_t period = 0;
  TimerCallback cb;
};

struct EpollMessageLoop::Watch {
  uint64_t token = 0;
  int fd = -1;
  uint32_t events = 0;
  FdCallback cb;
};

EpollMessageLoop::EpollMessageLoop() {
  epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) ThrowErrno("epoll_create1");
  wakefd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakefd_ < 0) {
    const int err = errno;
    CloseFd(epfd_);
    throw std::system_error(err, std::generic_category(), "eventfd");
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeToken;
  if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev) < 0) {
    const int err = errno;
    CloseFd(wakefd_);
    CloseFd(epfd_);
    throw std::system_error(err, std::generic_category(), "epoll_ctl");
  }
}

EpollMessageLoop::~EpollMessageLoop() {
  // Timer entries close their own descriptors; watched descriptors belong to their owners.
  for (auto& [fd, w] : watches_) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
  watches_.clear();
  timers_.clear();
  CloseFd(wakefd_);
  CloseFd(epfd_);
}

void EpollMessageLoop::SetTimer(uint32_t id, uint32_t periodMs, TimerCallback onTick) {
  const uint32_t period = ClampPeriod(periodMs);
  itimerspec spec{};
  spec.it_interval.tv_sec = period / 1000;
  spec.it_interval.tv_nsec = static_cast<long>(period % 1000) * 1000000L;
  spec.it_value = spec.it_interval;

  auto it = timers_.find(id);
  if (it != timers_.end()) {
    // Re-arming resets the expiration count, so a restart never fires early.
    if (::timerfd_settime(it->second->fd, 0, &spec, nullptr) < 0) ThrowErrno("timerfd_settime");
    it->second->period = period;
    it->second->cb = std::move(onTick);
    return;
  }
  auto t = std::make_shared<Timer>();
  t->token = MakeToken(Kind::Timer, id);
  t->id = id;
  t->period = period;
  t->cb = std::move(onTick);
  t->fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (t->fd < 0) ThrowErrno("timerfd_create");
  if (::timerfd_settime(t->fd, 0, &spec, nullptr) < 0) ThrowErrno("timerfd_settime");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = t->token;
  if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, t->fd, &ev) < 0) ThrowErrno("epoll_ctl");
  timers_.emplace(id, std::move(t));
}

void EpollMessageLoop::KillTimer(uint32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  ::epoll_ctl(epfd_, EPOLL_CTL_DEL, it->second->fd, nullptr);
  // The entry may still sit in a batch being dispatched; it closes its descriptor when the last holder lets go.
  timers_.erase(it);
}

bool EpollMessageLoop::IsTimerRunning(uint32_t id) const { return timers_.count(id) != 0; }

void EpollMessageLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    posted_.push_back(std::move(fn));
  }
  const uint64_t one = 1;
  // EAGAIN only when the counter is saturated, and then the loop is awake anyway.
  [[maybe_unused]] ssize_t n = ::write(wakefd_, &one, sizeof one);
}

void EpollMessageLoop::WatchFd(int fd, uint32_t events, FdCallback cb) {
  auto w = std::make_shared<Watch>();
  w->token = MakeToken(Kind::Watch, static_cast<uint32_t>(fd));
  w->fd = fd;
  w->events = events;
  w->cb = std::move(cb);
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = w->token;
  int op = watches_.count(fd) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(epfd_, op, fd, &ev) < 0) {
    // The owner may have closed and reopened the number behind our back.
    if (op == EPOLL_CTL_MOD && errno == ENOENT) op = EPOLL_CTL_ADD;
    else if (op == EPOLL_CTL_ADD && errno == EEXIST) op = EPOLL_CTL_MOD;
    else ThrowErrno("epoll_ctl");
    if (::epoll_ctl(epfd_, op, fd, &ev) < 0) ThrowErrno("epoll_ctl");
  }
  watches_[fd] = std::move(w);
}

void EpollMessageLoop::UnwatchFd(int fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  // Fails harmlessly when the owner already closed the descriptor.
  ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
  watches_.erase(it);
}

void EpollMessageLoop::DrainPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    work.swap(posted_);
  }
  // Work posted while this runs waits for the next round, so a self-posting task cannot starve the loop.
  for (auto& fn : work) {
    if (fn) fn();
  }
}

void EpollMessageLoop::RunOnce(int timeoutMs) {
  constexpr int kMaxEvents = 64;
  epoll_event events[kMaxEvents];
  int n;
  do {
    n = ::epoll_wait(epfd_, events, kMaxEvents, timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) ThrowErrno("epoll_wait");

  // Take ownership of every entry in the batch before any callback runs: a callback may
  // kill a timer or drop a watch whose event is still further down the batch.
  std::vector<std::shared_ptr<Timer>> fired;
  std::vector<std::pair<std::shared_ptr<Watch>, uint32_t>> ready;
  bool woken = false;
  for (int i = 0; i < n; ++i) {
    const uint64_t token = events[i].data.u64;
    switch (TokenKind(token)) {
      case Kind::Wake:
        woken = true;
        break;
      case Kind::Timer: {
        auto it = timers_.find(TokenKey(token));
        if (it != timers_.end() && it->second->token == token) fired.push_back(it->second);
        break;
      }
      case Kind::Watch: {
        auto it = watches_.find(static_cast<int>(TokenKey(token)));
        if (it != watches_.end() && it->second->token == token) ready.emplace_back(it->second, uint32_t{events[i].events});
        break;
      }
    }
  }

  for (auto& t : fired) {
    auto it = timers_.find(t->id);
    if (it == timers_.end() || it->second != t) continue;  // killed (or replaced) earlier in this batch
    uint64_t expirations = 0;
    // Nothing to read when an earlier callback re-armed it: that restart begins a fresh period.
    if (::read(t->fd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) continue;
    TimerCallback cb = t->cb;  // the callback may replace itself through SetTimer
    if (cb) cb(t->id);
  }

  if (woken) {
    uint64_t count;
    [[maybe_unused]] ssize_t r = ::read(wakefd_, &count, sizeof count);
  }
  DrainPosted();

  for (auto& [w, ev] : ready) {
    auto it = watches_.find(w->fd);
    if (it == watches_.end() || it->second != w) continue;
    const uint32_t mask = FromEpoll(ev);
    if (mask == 0) continue;
    FdCallback cb = w->cb;
    if (cb) cb(w->fd, mask);
  }
}

void EpollMessageLoop::Run() {
  quit_ = false;
  while (!quit_) RunOnce(-1);
  quit_ = false;
}

void EpollMessageLoop::Quit() {
  // The flag is only touched on the loop's thread; posting also wakes a waiting loop.
  Post([this] { quit_ = true; });
}

bool EpollMessageLoop::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return pred();
    RunOnce(static_cast<int>(std::min<int64_t>(left.count(), 1000)));
  }
  return true;
}

// ---------------------------------------------------------------------------

ManualMessageLoop::ManualMessageLoop(DateTime start) : wallStart_(start) {}

void ManualMessageLoop::SetTimer(uint32_t id, uint32_t periodMs, TimerCallback onTick) {
  const uint32_t period = ClampPeriod(periodMs);
  timers_[id] = Timer{period, nowMs_ + period, ++seq_, std::move(onTick)};
}

void ManualMessageLoop::KillTimer(uint32_t id) { timers_.erase(id); }

bool ManualMessageLoop::IsTimerRunning(uint32_t id) const { return timers_.count(id) != 0; }

uint32_t ManualMessageLoop::TimerPeriod(uint32_t id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second.period;
}

void ManualMessageLoop::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(postMutex_);
  posted_.push_back(std::move(fn));
}

void ManualMessageLoop::WatchFd(int fd, uint32_t events, FdCallback cb) { watches_[fd] = {events, std::move(cb)}; }

void ManualMessageLoop::UnwatchFd(int fd) { watches_.erase(fd); }

DateTime ManualMessageLoop::Now() {
  const int64_t ms = nowMs_ + wallOffsetMs_;
  const int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  return wallStart_ + DateTimeSpan(secs);
}

void ManualMessageLoop::SetWallClock(DateTime now) {
  wallStart_ = now;
  wallOffsetMs_ = -nowMs_;
}

void ManualMessageLoop::RunPosted() {
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(postMutex_);
      work.swap(posted_);
    }
    if (work.empty()) return;
    for (auto& fn : work) {
      if (fn) fn();
    }
  }
}

bool ManualMessageLoop::SignalFd(int fd, uint32_t events) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return false;
  // Only what the watch asked for (errors always) reaches it, as with the real loop.
  uint32_t delivered = events & (it->second.first | kFdError);
  if (delivered & kFdError) delivered |= kFdRead;
  if (delivered == 0) return false;
  FdCallback cb = it->second.second;
  if (cb) cb(fd, delivered);
  return true;
}

void ManualMessageLoop::Advance(std::chrono::milliseconds by) {
  const int64_t target = nowMs_ + std::max<int64_t>(0, by.count());
  RunPosted();
  for (;;) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due > target) continue;
      if (next == timers_.end() || it->second.due < next->second.due ||
          (it->second.due == next->second.due && it->second.seq < next->second.seq)) {
        next = it;
      }
    }
    if (next == timers_.end()) break;
    const uint32_t id = next->first;
    const uint64_t seq = next->second.seq;
    nowMs_ = next->second.due;
    TimerCallback cb = next->second.cb;
    if (cb) cb(id);
    auto again = timers_.find(id);
    if (again != timers_.end() && again->second.seq == seq) again->second.due += again->second.period;
    RunPosted();
  }
  nowMs_ = target;
}

}  // namespace qen
