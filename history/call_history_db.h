// The call detail record store on an ODBC data source (unixODBC).
#pragma once
#include <memory>
#include <string>

#include "history/call_history.h"

namespace qen {

namespace odbc {
class Connection;
}

// "FILEDSN=<dir>/QenHistory.dsn" for the host program's directory.
std::string HistoryConnectionString(const std::string& moduleDir);

class CCallHistoryDb final : public ICallHistory {
 public:
  CCallHistoryDb(IClock& clock, ICdrEvents& events);
  ~CCallHistoryDb() override;
  CCallHistoryDb(const CCallHistoryDb&) = delete;
  CCallHistoryDb& operator=(const CCallHistoryDb&) = delete;

  // Also creates the Calls table and its index when they are missing
  // (SQLite and PostgreSQL; any other data source must have them already).
  bool Open(const std::string& connectionString, std::string* error) override;
  bool IsOpen() const override;
  void Close() override;

  bool InsertCDR(const std::optional<std::string>& userAccount, const std::string& server, CdrLine* line,
                 bool answered, const std::string& partyName, const std::string& partyUri) override;
  bool SetCDR_Duartion(const CdrLine& line, const std::optional<std::string>& duration) override;
  VARIANT_BOOL DeleteOldCallsRecords(int16_t shHistoryPeriodInDays) override;
  HRESULT LoadHistory(const std::string& loggedUserUri, std::string* text) override;

 private:
  void EnsureSchema();
  bool InsertRecord(const std::string& loggedUser, CdrLine* line, bool answered, const std::string& partyName,
                    const std::string& partyUri, const std::string& type, const DateTime& start);

  IClock& m_clock;
  ICdrEvents& m_events;
  std::unique_ptr<odbc::Connection> m_db;
};

}  // namespace qen
