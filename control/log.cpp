#include "control/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
// Function-local so they exist before any static initializer of the library logs.
std::mutex& LogMutex() {
  static std::mutex m;  // writers on different threads take turns
  return m;
}
std::string& LogPathStorage() {
  static std::string path;
  return path;
}
}  // namespace

namespace qen {

void SetLogPath(const std::string& path) {
  std::lock_guard lock(LogMutex());
  LogPathStorage() = path;
}

const std::string& LogPath() { return LogPathStorage(); }

void EmptyLog() {
  std::lock_guard lock(LogMutex());
  if (LogPathStorage().empty()) return;
  int fd = ::open(LogPathStorage().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace qen

void WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text(n > 0 ? size_t(n) + 5 : 5);
  if (n > 0) std::vsnprintf(text.data(), size_t(n) + 1, format, args);
  va_end(args);
  size_t len = n > 0 ? size_t(n) : 0;
  text[len] = '\r';
  text[len + 1] = '\n';
  text[len + 2] = '\r';
  text[len + 3] = '\n';
  len += 4;

  std::lock_guard lock(LogMutex());
  // Paths of 260 characters or more were never openable by the original writer.
  if (LogPathStorage().empty() || LogPathStorage().size() >= 260) return;
  int fd = ::open(LogPathStorage().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, text.data(), len);
  (void)ignored;
  ::close(fd);
}
