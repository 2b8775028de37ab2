// The diagnostic log "qenlog.txt" beside the host program.
#pragma once
#include <string>

namespace qen {

// Sets the log's full path (module start).
void SetLogPath(const std::string& path);
const std::string& LogPath();
// Creates or empties the log file; does nothing more when that fails.
void EmptyLog();

}  // namespace qen

// printf-style; appends the message and "\r\n\r\n" in one write, opening and
// closing the file each time. A message that cannot be written is dropped.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
