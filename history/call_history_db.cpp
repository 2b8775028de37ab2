/*
 * Keeps call detail records in a Calls table reached through ODBC and reports them to the host
 * through ICdrEvents. Open connects and, for SQLite or PostgreSQL, creates the table and index.
 * The other methods check IsOpen first and do no database work on a closed store. InsertCDR picks
 * the record's type and start time, and InsertRecord writes the row and reads its ID back into the
 * line. SetCDR_Duartion later fills in the duration of an answered call by that ID. NewCDR fires
 * on insert for unanswered calls and only when the duration is set for answered ones, while
 * LoadHistory renders one user's rows as a single pipe-separated text.
 */
#include "history/call_history_db.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

#include "control/log.h"
#include "history/odbc.h"

namespace qen {
namespace {

// HistoryConnectionString appends this file name to the module directory, and FileDsnContext reads
// the file's database key back for error texts.
constexpr const char* kFileDsnName = "QenHistory.dsn";

// Names and URIs come from the far end with no length limit: a bounded column
// would lose the record of a call with a long one.
constexpr const char* kSqliteTable =
    "CREATE TABLE IF NOT EXISTS Calls (ID INTEGER PRIMARY KEY AUTOINCREMENT, LoggedUser TEXT NOT NULL, "
    "PartyName TEXT NOT NULL, PartyURI TEXT NOT NULL, StartDate DATE NOT NULL, StartTime TIME NOT NULL, "
    "Duration VARCHAR(8), Type VARCHAR(10) NOT NULL, IsAnswered INTEGER NOT NULL)";
// The same columns for PostgreSQL, with SERIAL for the key and a real BOOLEAN for IsAnswered,
// which Statement::Bool fills through SQL_BIT.
constexpr const char* kPostgresTable =
    "CREATE TABLE IF NOT EXISTS Calls (ID SERIAL PRIMARY KEY, LoggedUser TEXT NOT NULL, PartyName TEXT NOT NULL, "
    "PartyURI TEXT NOT NULL, StartDate DATE NOT NULL, StartTime TIME NOT NULL, Duration VARCHAR(8), "
    "Type VARCHAR(10) NOT NULL, IsAnswered BOOLEAN NOT NULL)";
// The ID read-back selects by user, day and time, the history by user; without
// this index a shared table is scanned whole for every call. With the time in
// it the read-back stays one probe however busy the day was.
constexpr const char* kUserDateIndex = "CREATE INDEX IF NOT EXISTS CallsByUserDate ON Calls (LoggedUser, StartDate, StartTime)";

// Duration is left out, so it stays NULL until SetCDR_Duartion fills it. The placeholder order
// here must match the binding order in InsertRecord.
constexpr const char* kInsert =
    "INSERT INTO Calls (LoggedUser, PartyName, PartyURI, StartDate, StartTime, Type, IsAnswered) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
// Newest first: two identical records in one second must give the later one's ID.
constexpr const char* kReadBackId =
    "SELECT ID FROM Calls WHERE LoggedUser = ? AND PartyName = ? AND PartyURI = ? AND Type = ? "
    "AND StartDate = ? AND StartTime = ? AND IsAnswered = ? ORDER BY ID DESC";
// Keyed by the ID that InsertRecord stored in CdrLine::recordId.
constexpr const char* kSetDuration = "UPDATE Calls SET Duration = ? WHERE ID = ?";
// The comparison is inclusive, so the cutoff day itself is deleted too.
constexpr const char* kDeleteOld = "DELETE FROM Calls WHERE StartDate <= ?";
// ID last only makes the order of otherwise equal rows stable.
constexpr const char* kHistory =
    "SELECT ID, PartyName, PartyURI, StartDate, StartTime, Duration, Type, IsAnswered FROM Calls "
    "WHERE LoggedUser = ? ORDER BY StartDate DESC, Type DESC, StartTime DESC, ID DESC";

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// An all-blank string becomes empty, because the first erase already removes every character.
std::string Trim(std::string s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
  return s;
}

// Only a is lower-cased, so b must already be written in lower case.
bool EqualsNoCase(const std::string& a, const char* b) {
  std::string lower(a);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == b;
}

// Names the files behind a failed FILEDSN connection: the drivers' own texts
// ("[SQLite]connect failed") often do not. Never the password.
std::string FileDsnContext(const std::string& connectionString) {
  const std::string prefix = "FILEDSN=";
  // Only a string that starts with FILEDSN= exactly, case included, gets context; any other
  // returns empty and Open adds nothing.
  if (connectionString.compare(0, prefix.size(), prefix) != 0) return {};
  std::string path = connectionString.substr(prefix.size());
  // The path ends at the first ';', so FILEDSN=/opt/q/QenHistory.dsn;UID=u yields
  // /opt/q/QenHistory.dsn and later attributes never reach the text.
  path = path.substr(0, path.find(';'));
  std::string context = "data source file " + path;
  // An unreadable file is not an error: getline fails at once and the context names only the path.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The first line whose trimmed key reads database in any case supplies the name, and the lines
    // after it are not read.
    if (EqualsNoCase(Trim(line.substr(0, eq)), "database")) {
      context += ", database " + Trim(line.substr(eq + 1));
      break;
    }
  }
  return context;
}

// Chooses the Type column. No line is always Missed, an answered call is Received or Dialed by
// direction, and an unanswered outgoing call is still Dialed.
std::string TypeOf(const CdrLine* line, bool answered) {
  if (!line) return "Missed";
  if (answered) return line->incoming ? "Received" : "Dialed";
  if (!line->incoming) return "Dialed";
  // Rung out, abandoned by the caller, or ended by the no-answer timer.
  if (line->terminateReason == 0 || line->terminateReason == 4) return "Missed";
  return "Received";  // refused by this side: do-not-disturb, busy, reject
}

// The whole text must be a decimal integer in int32 range, so "12" gives 12, while "12.0", "" and
// "3000000000" each give nullopt.
std::optional<int32_t> ParseId(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

// Trailing slashes are dropped before one is added, so /opt/q/ and /opt/q both give
// FILEDSN=/opt/q/QenHistory.dsn. The size > 1 test keeps a lone "/", so the root gives
// //QenHistory.dsn.
std::string HistoryConnectionString(const std::string& moduleDir) {
  std::string dir = moduleDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return "FILEDSN=" + dir + "/" + kFileDsnName;
}

CCallHistoryDb::CCallHistoryDb(IClock& clock, ICdrEvents& events) : m_clock(clock), m_events(events) {}

CCallHistoryDb::~CCallHistoryDb() { Close(); }

// Open means holding a connection object that still reports itself connected.
bool CCallHistoryDb::IsOpen() const { return m_db && m_db->IsConnected(); }

void CCallHistoryDb::Close() { m_db.reset(); }

bool CCallHistoryDb::Open(const std::string& connectionString, std::string* error) {
  // Any earlier connection is dropped first, so a failed Open leaves the store closed rather than
  // still on the old data source.
  Close();
  std::string text;
  try {
    auto db = std::make_unique<odbc::Connection>();
    try {
      // Connect errors are caught here, apart from the outer handler, so only they get the FILEDSN
      // context appended in parentheses on a new line.
      db->Connect(connectionString);
    } catch (const odbc::Error& e) {
      text = e.what();
      std::string context = FileDsnContext(connectionString);
      if (!context.empty()) text += "\n(" + context + ")";
      if (error) *error = text;
      return false;
    }
    // m_db must be set before EnsureSchema, which works through it. If EnsureSchema throws, the
    // outer handler and the Close below discard it again.
    m_db = std::move(db);
    EnsureSchema();
    return true;
  } catch (const std::exception& e) {
    text = e.what();
  }
  Close();
  if (error) *error = text;
  return false;
}

void CCallHistoryDb::EnsureSchema() {
  // The driver's DBMS name, matched by substring, decides which DDL runs.
  std::string dbms = m_db->DbmsName();
  const char* table = nullptr;
  if (Contains(dbms, "SQLite")) table = kSqliteTable;
  else if (Contains(dbms, "PostgreSQL")) table = kPostgresTable;
  else return;  // another data source brings its own table
  try {
    m_db->Execute(table);
    m_db->Execute(kUserDateIndex);
  } catch (const odbc::Error& creation) {
    // Phones sharing one server may create it at the same moment; only a table
    // that still cannot be read is a failure.
    try {
      // WHERE 1 = 0 returns no rows but still needs the table and its ID column, so the probe
      // succeeds exactly when the table can be read.
      odbc::Statement probe(*m_db, "SELECT ID FROM Calls WHERE 1 = 0");
      probe.Execute();
    } catch (const odbc::Error&) {
      // The creation error is rethrown rather than the probe's, so Open reports why the table
      // could not be made. A failed index on a readable table is accepted.
      throw creation;
    }
  }
}

bool CCallHistoryDb::InsertCDR(const std::optional<std::string>& userAccount, const std::string& server,
                               CdrLine* line, bool answered, const std::string& partyName,
                               const std::string& partyUri) {
  // A closed store only logs: it returns false without firing SaveCdrFailed.
  if (!IsOpen()) {
    WriteLog("InsertCDR failed, database can't be opened");
    return false;
  }
  try {
    // With a line, the line's own party fields are used and the partyName and partyUri arguments
    // are ignored.
    const std::string& name = line ? line->partyName : partyName;
    const std::string& uri = line ? line->partyUri : partyUri;
    std::string type = TypeOf(line, answered);
    DateTime start;
    // The start time is now for a busy refusal, the connect time once connected, and now again
    // while the line's start is still pending; otherwise it is the line's recorded start.
    if (!line) start = m_clock.Now();
    else if (!line->notYetConnected) start = line->connected;
    else if (line->startTimePending) start = m_clock.Now();
    else start = line->start;

    // This check runs before any database work, so a failed GetUserName writes no row and fires no
    // event.
    if (!userAccount) {
      WriteLog("InsertCDR, GetUserName failed");
      return false;
    }
    // LoggedUser joins account and server with @, so u1 and srv give u1@srv. LoadHistory must be
    // passed that same form to find these rows.
    return InsertRecord(*userAccount + "@" + server, line, answered, name, uri, type, start);
  } catch (const std::exception& e) {
    WriteLog("InsertCDR failed, %s", e.what());
    return false;
  }
}

bool CCallHistoryDb::InsertRecord(const std::string& loggedUser, CdrLine* line, bool answered,
                                  const std::string& name, const std::string& uri, const std::string& type,
                                  const DateTime& start) {
  try {
    // Values are added in kInsert's placeholder order: user, name, URI, date, time, type,
    // answered. The time is kept to the second.
    odbc::Statement insert(*m_db, kInsert);
    insert.Text(loggedUser).Text(name).Text(uri);
    insert.Date(start.Year(), start.Month(), start.Day()).Time(start.Hour(), start.Minute(), start.Second());
    insert.Text(type).Bool(answered);
    insert.Execute();
  } catch (const std::exception& e) {
    WriteLog("InsertCDR failed, %s", e.what());
    m_events.FireSaveCdrFailed(e.what());
    return false;
  }

  std::optional<int32_t> id;
  bool found = false;
  try {
    // The new row is found again by every value just written. The newest-first order returns this
    // call's row when an identical one shares the second.
    odbc::Statement readBack(*m_db, kReadBackId);
    readBack.Text(loggedUser).Text(name).Text(uri).Text(type);
    readBack.Date(start.Year(), start.Month(), start.Day()).Time(start.Hour(), start.Minute(), start.Second());
    readBack.Bool(answered);
    readBack.Execute();
    found = readBack.Fetch();
    if (found) {
      id = ParseId(readBack.GetText(1));
      // A bad ID is turned into an exception so that it takes the same failure path as a driver
      // error.
      if (!id) throw odbc::Error("record ID is not a 32-bit integer");
    }
  } catch (const std::exception&) {
    WriteLog("Save CDR failed, can't retrieve record ID");
    m_events.FireSaveCdrFailed("Save CDR failed, can't retrieve record ID");
    return false;
  }
  // The row was written but could not be found again. It stays in the table, while the line's
  // recordId keeps its old value.
  if (!found) {
    WriteLog("InsertCDR failed, call record ID doesn't exist");
    m_events.FireSaveCdrFailed("Save CDR failed, Record ID doesn't exist");
    return false;
  }

  // SetCDR_Duartion later updates the row by this ID.
  if (line) line->recordId = *id;
  if (answered) return true;  // NewCDR comes with the duration at the end of the call
  WriteLog("NewCDR fired");
  // Unanswered records fire at once, with the start's locale date and time and an empty duration.
  m_events.FireNewCDR(*id, name, uri, type, false, start.LocaleDate(), start.LocaleTime(), std::string());
  return true;
}

bool CCallHistoryDb::SetCDR_Duartion(const CdrLine& line, const std::optional<std::string>& duration) {
  if (!IsOpen()) {
    WriteLog("SetCDR_Duartion failed, can't open database");
    return false;
  }
  // Without a duration the row keeps a NULL Duration, and no NewCDR ever fires for this answered
  // call.
  if (!duration) {
    WriteLog("SetCDR_Duartion failed, GetCallDuration failed");
    return false;
  }
  try {
    odbc::Statement update(*m_db, kSetDuration);
    // The binding order matches kSetDuration, duration then ID. An ID that matches no row still
    // succeeds, because Execute accepts SQL_NO_DATA.
    update.Text(*duration).Int(line.recordId);
    update.Execute();
  } catch (const std::exception& e) {
    WriteLog("SetCDR_Duartion failed, %s", e.what());
    return false;
  }
  // The type comes from the direction alone, as TypeOf gives it for an answered line, and the date
  // and time are those of the connect time.
  std::string type = line.incoming ? "Received" : "Dialed";
  WriteLog("NewCDR fired");
  m_events.FireNewCDR(line.recordId, line.partyName, line.partyUri, type, true, line.connected.LocaleDate(),
                      line.connected.LocaleTime(), *duration);
  return true;
}

VARIANT_BOOL CCallHistoryDb::DeleteOldCallsRecords(int16_t shHistoryPeriodInDays) {
  DateTime now = m_clock.Now();
  if (!IsOpen()) return VARIANT_FALSE;
  // A negative period would put the cutoff in the future and delete every record.
  if (shHistoryPeriodInDays < 0) return VARIANT_FALSE;
  // With period 0 the cutoff is today, so kDeleteOld's <= removes today's rows too. With period
  // 30, only today and the 29 days before it remain. Only the date part of the cutoff is bound.
  DateTime cutoff = now - DateTimeSpan(shHistoryPeriodInDays, 0, 0, 0);
  try {
    odbc::Statement erase(*m_db, kDeleteOld);
    erase.Date(cutoff.Year(), cutoff.Month(), cutoff.Day());
    erase.Execute();
  } catch (const std::exception&) {
    return VARIANT_FALSE;
  }
  return VARIANT_TRUE;
}

HRESULT CCallHistoryDb::LoadHistory(const std::string& loggedUserUri, std::string* text) {
  std::string out;
  // The output is cleared up front, so every early return leaves an empty text.
  if (text) text->clear();
  // A closed store answers S_OK with an empty history rather than an error.
  if (!IsOpen()) return S_OK;

  std::unique_ptr<odbc::Statement> query;
  try {
    query = std::make_unique<odbc::Statement>(*m_db, kHistory);
    query->Text(loggedUserUri);
    query->Execute();
  } catch (const std::exception& e) {
    // A query that cannot be prepared or executed is reported through the event, and the HRESULT
    // stays S_OK.
    m_events.FireLoadHistoryError(e.what());
    return S_OK;
  }

  try {
    // Columns are read in ascending order, 1 to 8, which SQLGetData requires on drivers that allow
    // no other order.
    while (query->Fetch()) {
      std::string id = query->GetText(1);
      std::string name = query->GetText(2);
      std::string uri = query->GetText(3);
      std::string date = query->GetText(4);
      std::string time = query->GetText(5);
      std::string duration = query->GetText(6);
      std::string type = query->GetText(7);
      std::string answered = query->GetText(8);
      // A date-time rendering keeps only its date.
      date = date.substr(0, date.find(' '));
      // Each row starts with ID, name, URI, type, date and time, each followed by |, as in
      // 7|<name>|<uri>|Dialed|<date>|<time>|.
      for (const std::string* field : {&id, &name, &uri, &type, &date, &time}) {
        out += *field;
        out += '|';
      }
      // Missed rows end there. Other rows add the answered text, and the duration only when that
      // text is exactly "1", as in 1|00:01:05|.
      if (type != "Missed") {
        out += answered;
        out += '|';
        if (answered == "1") {
          out += duration;
          out += '|';
        }
      }
    }
  } catch (const std::exception& e) {
    // A failure partway through drops the rows gathered so far and returns the error text in their
    // place.
    if (text) *text = e.what();
    return E_FAIL;
  }
  if (text) *text = std::move(out);
  return S_OK;
}

}  // namespace qen
