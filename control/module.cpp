/*
 * Holds per-process state in the single CQENPhoneOCXApp object. That state is the module directory
 * and log path, set once at load, plus a table of owned CPhoneLine records indexed by line. It
 * also records which control is live. AllocateLines builds the table; PutLine fills free entries;
 * FindFreeLine hands out the lowest empty index; and DeleteLine frees one. A control must register
 * before using the module, and unregistering clears the lines, video windows, history store and
 * watchdog flag for the next one.
 */
#include "control/module.h"

#include <unistd.h>

#include <climits>
#include <vector>

#include "control/log.h"
#include "history/call_history.h"

// Built before anything else in the library: module start runs as the library loads.
CQENPhoneOCXApp theApp __attribute__((init_priority(101)));

CQENPhoneOCXApp::CQENPhoneOCXApp() = default;
CQENPhoneOCXApp::~CQENPhoneOCXApp() = default;

namespace {
std::string ReadOwnExecutable() {
  std::vector<char> buf(PATH_MAX + 1);
  // readlink does not add a terminator, so the string is built from the returned length. A failure
  // yields an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), size_t(n)) : std::string();
}
}  // namespace

bool CQENPhoneOCXApp::InitInstance(const std::string& exePath) {
  std::string path = exePath.empty() ? ReadOwnExecutable() : exePath;
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    // The root directory keeps its "/" so it stays a usable path.
    m_szModuleDir = slash == 0 ? "/" : path.substr(0, slash);
    if (::chdir(m_szModuleDir.c_str()) != 0) {
      // The module still starts; paths below stay absolute.
    }
  } else {
    // With no slash, the whole path becomes the directory. An empty path leaves it empty.
    m_szModuleDir = path;
  }
  // The root case drops "/" before appending, so "/" gives "/qenlog.txt" rather than
  // "//qenlog.txt". An empty directory also gives "/qenlog.txt".
  m_strLogPath = (m_szModuleDir == "/" ? "" : m_szModuleDir) + "/qenlog.txt";
  qen::SetLogPath(m_strLogPath);
  qen::EmptyLog();
  m_bStarted = true;
  return true;
}

bool CQENPhoneOCXApp::AllocateLines(int16_t count) {
  // The check comes before FreeLines, so a refused count leaves the existing table and lines
  // untouched.
  if (count < 1) return false;
  FreeLines();
  m_shLinesCount = count;
  // make_unique value-initializes the array, so every entry starts null, that is, free.
  m_ppLines = std::make_unique<std::unique_ptr<CPhoneLine>[]>(size_t(count));
  return true;
}

void CQENPhoneOCXApp::FreeLines() {
  if (!m_ppLines) return;
  for (int32_t i = 0; i < m_shLinesCount; ++i) m_ppLines[i].reset();
  m_ppLines.reset();
}

CPhoneLine* CQENPhoneOCXApp::Line(int32_t index) const {
  return IsValidLine(index) ? m_ppLines[index].get() : nullptr;
}

bool CQENPhoneOCXApp::PutLine(int32_t index, std::unique_ptr<CPhoneLine> line) {
  // The line is owned by value, so on refusal it is destroyed when this function returns.
  if (!IsValidLine(index) || m_ppLines[index]) return false;
  m_ppLines[index] = std::move(line);
  return true;
}

void CQENPhoneOCXApp::DeleteLine(int32_t index) {
  if (!IsValidLine(index)) return;
  // Take the record out first: its destructor releases the session, which may re-enter.
  std::unique_ptr<CPhoneLine> gone = std::move(m_ppLines[index]);
}

bool CQENPhoneOCXApp::FindFreeLine(int32_t* index) const {
  // The scan runs from index 0 and returns the first free entry; on false, *index is left
  // unchanged.
  for (int32_t i = 0; m_ppLines && i < m_shLinesCount; ++i)
    if (!m_ppLines[i]) {
      *index = i;
      return true;
    }
  return false;
}

bool CQENPhoneOCXApp::AnyLineOccupied() const {
  for (int32_t i = 0; m_ppLines && i < m_shLinesCount; ++i)
    if (m_ppLines[i]) return true;
  return false;
}

bool CQENPhoneOCXApp::RegisterLiveControl(CQENPhoneOCXCtrl* ctrl) {
  // Registering the same control again succeeds; only a different pointer is refused and logged.
  if (m_pLiveCtrl && m_pLiveCtrl != ctrl) {
    WriteLog("%s", kSecondControlError);
    return false;
  }
  m_pLiveCtrl = ctrl;
  return true;
}

void CQENPhoneOCXApp::UnregisterLiveControl(CQENPhoneOCXCtrl* ctrl) {
  // A pointer that is not the registered control is ignored, so a refused second control cannot
  // clear the live one's state.
  if (m_pLiveCtrl != ctrl) return;
  m_pLiveCtrl = nullptr;
  // The next control starts from a clean module.
  m_pCtrl = nullptr;
  // Unlike FreeLines, this also zeroes m_shLinesCount, so the next control has no table until it
  // allocates one.
  m_ppLines.reset();
  m_shLinesCount = 0;
  m_hRemoteVideoWnd = m_hLocalVideoWnd = 0;
  m_database.reset();
  m_bRecordWatchdog = 0;
}
