// The call history as the engine adapter and the control see it: one call
// detail record per call, and the whole history of an account as one text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/com.h"
#include "platform/datetime.h"

namespace qen {

// What the store reads from a phone line (UTF-8 texts).
struct CdrLine {
  bool incoming = false;
  bool notYetConnected = true;
  bool startTimePending = true;
  DateTime start;
  DateTime connected;
  int32_t terminateReason = 0;  // what this side last passed to Terminate; 0 when it did not end the call
  std::string partyName;
  std::string partyUri;
  int32_t recordId = -1;  // the row's ID once InsertCDR has read it back
};

// The control fires these to the host.
class ICdrEvents {
 public:
  virtual ~ICdrEvents() = default;
  virtual void FireNewCDR(int32_t id, const std::string& name, const std::string& uri, const std::string& type,
                          bool answered, const std::string& date, const std::string& time,
                          const std::string& duration) = 0;
  virtual void FireSaveCdrFailed(const std::string& error) = 0;
  virtual void FireLoadHistoryError(const std::string& error) = 0;
};

// No method lets an exception out.
class ICallHistory {
 public:
  virtual ~ICallHistory() = default;

  // On failure *error holds the data source's text and the store stays closed.
  virtual bool Open(const std::string& connectionString, std::string* error) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;

  // userAccount: the result of GetUserName, nullopt when that failed; server: the
  // server of the last successful Login. line == nullptr is a busy refusal that
  // got no line; partyName and partyUri are used only then. On success with a
  // line, line->recordId holds the new row's ID.
  virtual bool InsertCDR(const std::optional<std::string>& userAccount, const std::string& server, CdrLine* line,
                         bool answered, const std::string& partyName, const std::string& partyUri) = 0;
  // duration: the line's call duration ("HH:MM:SS"), nullopt when the line never connected.
  virtual bool SetCDR_Duartion(const CdrLine& line, const std::optional<std::string>& duration) = 0;
  // VARIANT_TRUE when the rows of the cutoff day and earlier are gone; a negative period is refused.
  virtual VARIANT_BOOL DeleteOldCallsRecords(int16_t shHistoryPeriodInDays) = 0;
  // S_OK with the history text in *text (empty when the store is closed or the
  // query could not be opened); a failure while reading the rows answers a
  // failed HRESULT with the data source's text in *text.
  virtual HRESULT LoadHistory(const std::string& loggedUserUri, std::string* text) = 0;
};

}  // namespace qen
