// CQENPhoneOCXApp: the module object, one per process.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "control/phone_line.h"
#include "platform/com.h"

class CQENPhoneOCXCtrl;
namespace qen {
class ICallHistory;
}

class CQENPhoneOCXApp {
 public:
  CQENPhoneOCXApp();
  ~CQENPhoneOCXApp();

  // Members, in order.
  CQENPhoneOCXCtrl* m_pCtrl = nullptr;
  std::unique_ptr<std::unique_ptr<CPhoneLine>[]> m_ppLines;  // null until the table is made
  OAHWND m_hRemoteVideoWnd = 0;
  OAHWND m_hLocalVideoWnd = 0;
  std::unique_ptr<qen::ICallHistory> m_database;
  uint8_t m_bRecordWatchdog = 0;
  std::string m_szModuleDir;
  std::string m_strLogPath;
  int16_t m_shLinesCount = 0;

  // Module start: module directory from the host program's path, current
  // directory, log path, log emptied. exePath "" reads /proc/self/exe.
  bool InitInstance(const std::string& exePath = "");
  bool IsStarted() const { return m_bStarted; }

  // Line table. Any index outside 0..count-1 is refused: null / false.
  bool AllocateLines(int16_t count);
  void FreeLines();  // deletes every line, then the table; the count stays
  CPhoneLine* Line(int32_t index) const;
  bool IsValidLine(int32_t index) const { return m_ppLines && index >= 0 && index < m_shLinesCount; }
  bool IsLineOccupied(int32_t index) const { return Line(index) != nullptr; }
  // Stores a new line into a free entry; false (and the line is deleted) otherwise.
  bool PutLine(int32_t index, std::unique_ptr<CPhoneLine> line);
  // Destroys the line record and frees the entry.
  void DeleteLine(int32_t index);
  // The lowest free index; false when every entry is occupied or there is no table.
  bool FindFreeLine(int32_t* index) const;
  bool AnyLineOccupied() const;
  template <typename F>
  void ForEachLine(F&& visit) const {
    for (int32_t i = 0; i < m_shLinesCount; ++i)
      if (CPhoneLine* line = Line(i)) visit(i, line);
  }

  // One live control per process: the module holds one control pointer and one table.
  bool RegisterLiveControl(CQENPhoneOCXCtrl* ctrl);
  void UnregisterLiveControl(CQENPhoneOCXCtrl* ctrl);
  CQENPhoneOCXCtrl* LiveControl() const { return m_pLiveCtrl; }

 private:
  bool m_bStarted = false;
  CQENPhoneOCXCtrl* m_pLiveCtrl = nullptr;
};

extern CQENPhoneOCXApp theApp;

// The one-line error text given when a second control is created in a process.
inline constexpr const char* kSecondControlError =
    "QEN-SIP: a control already exists in this process; only one control per process is supported";
// The HRESULT for that refusal.
inline constexpr HRESULT QEN_E_CONTROL_EXISTS = MakeHr(0x80040220);
