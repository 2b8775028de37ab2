// The call detail record store against a real data source: SQLite through a
// file DSN in a temporary folder, or (built with QEN_HISTORY_ON_POSTGRES) the
// PostgreSQL server named by the file DSN in $QEN_TEST_PG_DSN.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "control/log.h"
#include "history/call_history_db.h"
#include "history/odbc.h"
#include "platform/message_loop.h"

namespace qen {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

#ifdef QEN_HISTORY_ON_POSTGRES
// Picks the backend-specific SQL below at compile time.
constexpr bool kPostgres = true;
#else
constexpr bool kPostgres = false;
#endif

// The arguments of one FireNewCDR call.
struct NewCdr {
  int32_t id;
  std::string name, uri, type;
  bool answered;
  std::string date, time, duration;
};

// Keeps every firing in order. Tests reset it by assigning a fresh instance.
class RecordingEvents : public ICdrEvents {
 public:
  void FireNewCDR(int32_t id, const std::string& name, const std::string& uri, const std::string& type,
                  bool answered, const std::string& date, const std::string& time,
                  const std::string& duration) override {
    newCdr.push_back({id, name, uri, type, answered, date, time, duration});
  }
  void FireSaveCdrFailed(const std::string& error) override { saveFailed.push_back(error); }
  void FireLoadHistoryError(const std::string& error) override { loadErrors.push_back(error); }

  std::vector<NewCdr> newCdr;
  std::vector<std::string> saveFailed;
  std::vector<std::string> loadErrors;
};

struct Row {
  std::string id, loggedUser, name, uri, date, time;
  // Empty optional when Duration is NULL, that is, before SetCDR_Duartion wrote it.
  std::optional<std::string> duration;
  std::string type, answered;
};

std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "qen-history-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The ofstream truncates, so each call replaces the file's contents.
void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string SqliteDsn(const fs::path& dir) {
  // File DSN for the SQLite3 driver with the database in the same folder and the WAL journal.
  return "[ODBC]\nDriver=SQLite3\nDatabase=" + (dir / "QenHistory.db").string() + "\nJournalMode=WAL\n";
}

DateTime At(int y, int mo, int d, int h, int mi, int s) { return DateTime::FromLocal(y, mo, d, h, mi, s); }

// Gives each test a temporary folder holding the log and, for SQLite, the DSN and database. A
// separate admin connection reads and alters the Calls table behind the store's back.
class HistoryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    SetLogPath((dir_ / "qenlog.txt").string());
    EmptyLog();
    if (kPostgres) {
      const char* dsn = std::getenv("QEN_TEST_PG_DSN");
      ASSERT_TRUE(dsn && *dsn) << "QEN_TEST_PG_DSN is not set; run this suite through ctest";
      // On PostgreSQL the connection names the file DSN from the environment, and the temporary
      // folder then holds only the log.
      connection_ = std::string("FILEDSN=") + dsn;
    } else {
      WriteFile(dir_ / "QenHistory.dsn", SqliteDsn(dir_));
      connection_ = HistoryConnectionString(dir_.string());
    }
    admin_.Connect(connection_);
    // Every test starts from a data source without the table.
    Admin("DROP TABLE IF EXISTS Calls");
  }

  void TearDown() override {
    // The store is closed before the admin connection and before the folder is removed, because
    // for SQLite the database file lives in that folder.
    store_.Close();
    admin_.Disconnect();
    SetLogPath("");
    fs::remove_all(dir_);
  }

  void Admin(const std::string& sql) { admin_.Execute(sql); }

  void OpenStore() {
    std::string error;
    ASSERT_TRUE(store_.Open(connection_, &error)) << error;
  }

  std::vector<Row> Rows() {
    // Column numbers in GetText are 1-based and follow this SELECT, and ORDER BY ID keeps rows in
    // insertion order.
    odbc::Statement q(admin_,
                      "SELECT ID, LoggedUser, PartyName, PartyURI, StartDate, StartTime, Duration, Type, IsAnswered "
                      "FROM Calls ORDER BY ID");
    q.Execute();
    std::vector<Row> rows;
    while (q.Fetch())
      rows.push_back({q.GetText(1), q.GetText(2), q.GetText(3), q.GetText(4), q.GetText(5), q.GetText(6),
                      q.GetNullableText(7), q.GetText(8), q.GetText(9)});
    return rows;
  }

  std::optional<Row> RowById(int32_t id) {
    // Compares the text form of the ID, because Rows reads every column as text.
    for (Row& r : Rows())
      if (r.id == std::to_string(id)) return r;
    return std::nullopt;
  }

  std::string Log() { return ReadFile(dir_ / "qenlog.txt"); }

  // A busy refusal: no line, the current time.
  bool InsertRefusal(const std::string& name, const std::string& uri, const std::string& user = "alice") {
    // A null line with answered false.
    return store_.InsertCDR(user, "pbx.example", nullptr, false, name, uri);
  }

  // SQL of each backend that makes the data source misbehave on purpose.
  void RejectInserts() {
    if (kPostgres) {
      // PostgreSQL needs a trigger function, while SQLite raises inline. Both raise the same
      // message, so tests can look for it in the error text.
      Admin("CREATE OR REPLACE FUNCTION qen_reject_calls() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN RAISE EXCEPTION 'calls are closed for writing'; END $$");
      Admin("CREATE TRIGGER RejectCalls BEFORE INSERT ON Calls FOR EACH ROW EXECUTE FUNCTION qen_reject_calls()");
    } else {
      Admin("CREATE TRIGGER RejectCalls BEFORE INSERT ON Calls "
            "BEGIN SELECT RAISE(ABORT, 'calls are closed for writing'); END");
    }
  }
  // SQLite drops a trigger by name alone, while PostgreSQL also needs the table.
  void AllowInserts() { Admin(kPostgres ? "DROP TRIGGER RejectCalls ON Calls" : "DROP TRIGGER RejectCalls"); }
  void ForgetEachInsert() {
    if (kPostgres) {
      // Each new row is deleted right after it is inserted. The insert itself succeeds, but the
      // row is gone when the store reads its ID back. The NULL returned by this AFTER trigger does
      // not affect the insert.
      Admin("CREATE OR REPLACE FUNCTION qen_forget_calls() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN DELETE FROM Calls WHERE ID = NEW.ID; RETURN NULL; END $$");
      Admin("CREATE TRIGGER ForgetCalls AFTER INSERT ON Calls FOR EACH ROW EXECUTE FUNCTION qen_forget_calls()");
    } else {
      Admin("CREATE TRIGGER ForgetCalls AFTER INSERT ON Calls BEGIN DELETE FROM Calls WHERE ID = NEW.ID; END");
    }
  }

  fs::path dir_;
  std::string connection_;
  odbc::Connection admin_;
  // Records without their own moment are dated from this clock, 2026-12-15 09:00:00 local.
  ManualMessageLoop clock_{At(2026, 12, 15, 9, 0, 0)};
  RecordingEvents events_;
  // Declared after clock_ and events_, so it is constructed after them and destroyed before them.
  CCallHistoryDb store_{clock_, events_};
};

// Each log entry ends with two "\r\n" pairs.
std::string LogLine(const std::string& text) { return text + "\r\n\r\n"; }

TEST_F(HistoryStore, OpeningCreatesTheTableAndItsIndexAndKeepsRowsAcrossReopening) {
  OpenStore();
  ASSERT_TRUE(InsertRefusal("Bob", "sip:bob@example.org"));
  store_.Close();
  EXPECT_FALSE(store_.IsOpen());
  OpenStore();  // the table is there now: creation must not get in the way

  ASSERT_EQ(Rows().size(), 1u);
  // The index names are lowercased before comparison, because PostgreSQL stores unquoted
  // identifiers in lower case; hence also 'calls' in its query.
  odbc::Statement indexes(admin_, kPostgres ? "SELECT indexname FROM pg_indexes WHERE tablename = 'calls'"
                                            : "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                              "tbl_name = 'Calls'");
  indexes.Execute();
  std::vector<std::string> names;
  while (indexes.Fetch()) {
    std::string n = indexes.GetText(1);
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(n);
  }
  EXPECT_THAT(names, ::testing::Contains("callsbyuserdate"));
}

TEST_F(HistoryStore, ClosedStoreDoesNothingButReport) {
  OpenStore();
  ASSERT_TRUE(InsertRefusal("Bob", "sip:bob@example.org"));
  // Drops the NewCDR fired by the insert above.
  events_ = RecordingEvents();
  store_.Close();
  EmptyLog();

  CdrLine line;
  line.notYetConnected = false;
  line.recordId = 1;
  // After Close every operation fails quietly. InsertCDR and SetCDR_Duartion return false,
  // DeleteOldCallsRecords returns 0, and LoadHistory returns S_OK with empty text. Only the first
  // two write a log line, and no event fires.
  EXPECT_FALSE(store_.InsertCDR("alice", "pbx.example", &line, true, "", ""));
  EXPECT_FALSE(store_.SetCDR_Duartion(line, "00:00:10"));
  EXPECT_EQ(store_.DeleteOldCallsRecords(0), 0);
  // "stale" shows that LoadHistory clears the text rather than leaving it as it was.
  std::string text = "stale";
  EXPECT_EQ(store_.LoadHistory("alice@pbx.example", &text), S_OK);
  EXPECT_EQ(text, "");

  EXPECT_EQ(Log(), LogLine("InsertCDR failed, database can't be opened") +
                       LogLine("SetCDR_Duartion failed, can't open database"));
  EXPECT_TRUE(events_.newCdr.empty() && events_.saveFailed.empty() && events_.loadErrors.empty());
  ASSERT_EQ(Rows().size(), 1u);
  // The row written before Close is untouched by the failed duration update.
  EXPECT_EQ(Rows()[0].duration, std::nullopt);
}

// Outgoing calls are always Dialed and answered incoming ones Received. Unanswered incoming calls
// are Missed for reasons 0 and 4 and Received for 1, 2 and 3.
TEST_F(HistoryStore, TypeFollowsDirectionAnswerAndTerminateReason) {
  OpenStore();
  struct Case {
    bool incoming, answered;
    int32_t reason;
    const char* type;
  } cases[] = {
      {true, false, 0, "Missed"},     // rang out or abandoned by the caller
      {true, false, 4, "Missed"},     // no-answer timer
      {true, false, 1, "Received"},   // do-not-disturb
      {true, false, 2, "Received"},   // busy
      {true, false, 3, "Received"},   // rejected while ringing
      {false, false, 0, "Dialed"},    // never answered by the far end
      {false, false, 3, "Dialed"},
      {true, true, 0, "Received"},
      {false, true, 0, "Dialed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.incoming ? " incoming" : " outgoing") + " reason " +
                 std::to_string(c.reason));
    events_ = RecordingEvents();
    CdrLine line;
    line.incoming = c.incoming;
    line.terminateReason = c.reason;
    line.partyName = "Carol";
    line.partyUri = "sip:carol@example.org";
    // An answered call has connected and carries its connect moment.
    if (c.answered) {
      line.notYetConnected = false;
      line.connected = clock_.Now();
    }
    // The name and URI arguments are "ignored" because, with a line given, the record takes them
    // from the line.
    ASSERT_TRUE(store_.InsertCDR("alice", "pbx.example", &line, c.answered, "ignored", "ignored"));
    auto row = RowById(line.recordId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->type, c.type);
    EXPECT_EQ(row->answered, c.answered ? "1" : "0");
    EXPECT_EQ(row->duration, std::nullopt);
    EXPECT_EQ(row->name, "Carol");
    // The stored user is the user name joined to the server with '@'.
    EXPECT_EQ(row->loggedUser, "alice@pbx.example");
    if (c.answered) {
      EXPECT_TRUE(events_.newCdr.empty());  // comes with the duration
    } else {
      // An unanswered record fires NewCDR at once, with an empty duration.
      ASSERT_EQ(events_.newCdr.size(), 1u);
      EXPECT_EQ(events_.newCdr[0].id, line.recordId);
      EXPECT_EQ(events_.newCdr[0].type, c.type);
      EXPECT_FALSE(events_.newCdr[0].answered);
      EXPECT_EQ(events_.newCdr[0].duration, "");
    }
  }
  EXPECT_THAT(Log(), HasSubstr(LogLine("NewCDR fired")));
}

TEST_F(HistoryStore, StartMomentIsConnectTimeElseNowWhilePendingElseTheSessionStart) {
  OpenStore();
  clock_.SetWallClock(At(2026, 12, 15, 9, 30, 0));
  // The connect moment is set a day earlier than the start, so each case shows which field was
  // used.
  struct Case {
    const char* what;
    bool connected, pending;
    DateTime expected;
  } cases[] = {
      {"connected", true, false, At(2026, 12, 14, 23, 59, 58)},
      {"never connected, start pending", false, true, At(2026, 12, 15, 9, 30, 0)},
      {"never connected, started", false, false, At(2026, 12, 15, 9, 5, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_ = RecordingEvents();
    CdrLine line;
    line.incoming = true;
    line.notYetConnected = !c.connected;
    line.startTimePending = c.pending;
    line.start = At(2026, 12, 15, 9, 5, 7);
    line.connected = At(2026, 12, 14, 23, 59, 58);
    line.partyUri = "sip:dave@example.org";
    ASSERT_TRUE(store_.InsertCDR("alice", "pbx.example", &line, c.connected, "", ""));
    auto row = RowById(line.recordId);
    ASSERT_TRUE(row);
    // The row holds ISO date and time, while the event carries the locale forms of the same
    // moment.
    EXPECT_EQ(row->date, c.expected.IsoDate());
    EXPECT_EQ(row->time, c.expected.IsoTime());
    if (!c.connected) {
      ASSERT_EQ(events_.newCdr.size(), 1u);
      EXPECT_EQ(events_.newCdr[0].date, c.expected.LocaleDate());
      EXPECT_EQ(events_.newCdr[0].time, c.expected.LocaleTime());
    }
  }
}

TEST_F(HistoryStore, BusyRefusalWithoutLineIsMissedNowWithTheCallersNameAndUri) {
  OpenStore();
  clock_.SetWallClock(At(2026, 12, 15, 14, 7, 9));
  // With no line, the record is Missed and unanswered and is dated from the clock, 14:07:09.
  ASSERT_TRUE(InsertRefusal("Eve", "sip:eve@example.org"));

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Eve");
  EXPECT_EQ(rows[0].uri, "sip:eve@example.org");
  EXPECT_EQ(rows[0].type, "Missed");
  EXPECT_EQ(rows[0].answered, "0");
  EXPECT_EQ(rows[0].date, "2026-12-15");
  EXPECT_EQ(rows[0].time, "14:07:09");
  ASSERT_EQ(events_.newCdr.size(), 1u);
  const NewCdr& e = events_.newCdr[0];
  EXPECT_EQ(std::to_string(e.id), rows[0].id);
  EXPECT_EQ(e.name, "Eve");
  EXPECT_EQ(e.uri, "sip:eve@example.org");
  EXPECT_EQ(e.type, "Missed");
  EXPECT_FALSE(e.answered);
  EXPECT_EQ(e.date, At(2026, 12, 15, 14, 7, 9).LocaleDate());
  EXPECT_EQ(e.time, At(2026, 12, 15, 14, 7, 9).LocaleTime());
  EXPECT_EQ(e.duration, "");
}

TEST_F(HistoryStore, AnsweredCallIsWrittenAtConnectAndCompletedWithItsDuration) {
  OpenStore();
  CdrLine line;
  line.incoming = true;
  line.notYetConnected = false;
  line.connected = At(2026, 12, 15, 9, 0, 0);
  line.partyName = "Frank";
  line.partyUri = "sip:frank@example.org";
  // An answered call is written at connect but not yet reported to the host.
  ASSERT_TRUE(store_.InsertCDR("alice", "pbx.example", &line, true, "", ""));
  ASSERT_NE(line.recordId, -1);
  EXPECT_TRUE(events_.newCdr.empty());
  std::string text;
  ASSERT_EQ(store_.LoadHistory("alice@pbx.example", &text), S_OK);
  std::string id = std::to_string(line.recordId);
  // A row in progress ends with the answered flag, an empty duration and a trailing separator.
  EXPECT_EQ(text, id + "|Frank|sip:frank@example.org|Received|2026-12-15|09:00:00|1||");  // still in progress

  // Sixty-five seconds match the "00:01:05" passed below. The duration stored is the text handed
  // in.
  clock_.AdvanceSeconds(65);
  ASSERT_TRUE(store_.SetCDR_Duartion(line, "00:01:05"));
  // The duration step is what reports an answered call, dated at its connect moment.
  ASSERT_EQ(events_.newCdr.size(), 1u);
  const NewCdr& e = events_.newCdr[0];
  EXPECT_EQ(e.id, line.recordId);
  EXPECT_EQ(e.name, "Frank");
  EXPECT_EQ(e.uri, "sip:frank@example.org");
  EXPECT_EQ(e.type, "Received");
  EXPECT_TRUE(e.answered);
  EXPECT_EQ(e.date, line.connected.LocaleDate());
  EXPECT_EQ(e.time, line.connected.LocaleTime());
  EXPECT_EQ(e.duration, "00:01:05");
  ASSERT_EQ(store_.LoadHistory("alice@pbx.example", &text), S_OK);
  EXPECT_EQ(text, id + "|Frank|sip:frank@example.org|Received|2026-12-15|09:00:00|1|00:01:05|");
}

// Two records with the same data in the same second still get distinct IDs, and each event names
// its own row.
TEST_F(HistoryStore, TwoIdenticalRecordsInOneSecondEachGetTheirOwnId) {
  OpenStore();
  ASSERT_TRUE(InsertRefusal("Gina", "sip:gina@example.org"));
  ASSERT_TRUE(InsertRefusal("Gina", "sip:gina@example.org"));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(events_.newCdr.size(), 2u);
  EXPECT_EQ(std::to_string(events_.newCdr[0].id), rows[0].id);
  EXPECT_EQ(std::to_string(events_.newCdr[1].id), rows[1].id);
}

TEST_F(HistoryStore, FailedInsertKeepsRecordIdMinusOneAndTheDurationStepStillReports) {
  OpenStore();
  RejectInserts();
  CdrLine line;
  line.notYetConnected = false;
  line.connected = clock_.Now();
  line.partyUri = "sip:hank@example.org";
  EXPECT_FALSE(store_.InsertCDR("alice", "pbx.example", &line, true, "", ""));
  // A failed insert leaves the line's record ID at -1, and the driver's message reaches both the
  // host and the log.
  EXPECT_EQ(line.recordId, -1);
  ASSERT_EQ(events_.saveFailed.size(), 1u);
  EXPECT_THAT(events_.saveFailed[0], HasSubstr("calls are closed for writing"));
  EXPECT_EQ(Log(), LogLine("InsertCDR failed, " + events_.saveFailed[0]));
  EXPECT_THAT(Rows(), IsEmpty());

  // The update at disconnection matches no row, and the host still hears of the call.
  AllowInserts();
  // The other row lets the check below show that the update touched no row it should not.
  ASSERT_TRUE(InsertRefusal("Other", "sip:other@example.org"));
  events_ = RecordingEvents();
  // With ID -1 the update matches nothing, yet it returns true and fires NewCDR with ID -1 and the
  // given duration.
  EXPECT_TRUE(store_.SetCDR_Duartion(line, "00:00:42"));
  ASSERT_EQ(events_.newCdr.size(), 1u);
  EXPECT_EQ(events_.newCdr[0].id, -1);
  EXPECT_EQ(events_.newCdr[0].duration, "00:00:42");
  EXPECT_EQ(Rows().at(0).duration, std::nullopt);
}

TEST_F(HistoryStore, UnreadableRecordIdIsReportedAndLeavesTheLineUnlinked) {
  // A table whose rows can be written but whose ID cannot be read.
  Admin(std::string("CREATE TABLE Calls (LoggedUser VARCHAR(255) NOT NULL, PartyName VARCHAR(255) NOT NULL, "
                    "PartyURI VARCHAR(255) NOT NULL, StartDate DATE NOT NULL, StartTime TIME NOT NULL, "
                    "Duration VARCHAR(8), Type VARCHAR(10) NOT NULL, IsAnswered ") +
        (kPostgres ? "BOOLEAN" : "INTEGER") + " NOT NULL)");
  OpenStore();
  CdrLine line;
  line.incoming = true;
  EXPECT_FALSE(store_.InsertCDR("alice", "pbx.example", &line, false, "", ""));
  EXPECT_EQ(line.recordId, -1);
  EXPECT_THAT(events_.saveFailed, ElementsAre("Save CDR failed, can't retrieve record ID"));
  EXPECT_EQ(Log(), LogLine("Save CDR failed, can't retrieve record ID"));
  EXPECT_TRUE(events_.newCdr.empty());
}

TEST_F(HistoryStore, RecordThatVanishesBeforeItsIdIsReadIsReported) {
  OpenStore();
  ForgetEachInsert();
  CdrLine line;
  EXPECT_FALSE(store_.InsertCDR("alice", "pbx.example", &line, false, "", ""));
  EXPECT_EQ(line.recordId, -1);
  // The host's message and the log's text differ for this failure.
  EXPECT_THAT(events_.saveFailed, ElementsAre("Save CDR failed, Record ID doesn't exist"));
  EXPECT_EQ(Log(), LogLine("InsertCDR failed, call record ID doesn't exist"));
  EXPECT_TRUE(events_.newCdr.empty());
}

TEST_F(HistoryStore, MissingUserNameWritesNothing) {
  OpenStore();
  CdrLine line;
  // Without a user name nothing is written and no event fires, and only the log tells.
  EXPECT_FALSE(store_.InsertCDR(std::nullopt, "pbx.example", &line, false, "", ""));
  EXPECT_EQ(Log(), LogLine("InsertCDR, GetUserName failed"));
  EXPECT_THAT(Rows(), IsEmpty());
  EXPECT_TRUE(events_.newCdr.empty() && events_.saveFailed.empty());
}

TEST_F(HistoryStore, DurationStepFailures) {
  OpenStore();
  CdrLine line;
  line.notYetConnected = false;
  ASSERT_TRUE(store_.InsertCDR("alice", "pbx.example", &line, true, "", ""));
  EmptyLog();

  // A missing duration is refused before the database is touched.
  EXPECT_FALSE(store_.SetCDR_Duartion(line, std::nullopt));
  EXPECT_EQ(Log(), LogLine("SetCDR_Duartion failed, GetCallDuration failed"));

  EmptyLog();
  Admin("DROP TABLE Calls");
  EXPECT_FALSE(store_.SetCDR_Duartion(line, "00:00:03"));
  std::string log = Log();
  // After the table is dropped, the log carries the driver's text. The "alls" check fits both
  // "Calls" and "calls", whichever case the driver reports.
  EXPECT_THAT(log, ::testing::StartsWith("SetCDR_Duartion failed, ["));
  EXPECT_THAT(log, HasSubstr("alls"));  // the driver's text names the missing table
  EXPECT_TRUE(events_.newCdr.empty() && events_.saveFailed.empty());
}

TEST_F(HistoryStore, DeleteOldCallsRecordsDropsTheCutoffDayAndEarlier) {
  OpenStore();
  // Each case inserts these five records and then sets now to 2026-06-05 10:00.
  const DateTime days[] = {At(2026, 6, 6, 8, 0, 0),  At(2026, 6, 5, 0, 0, 1), At(2026, 5, 7, 0, 0, 0),
                           At(2026, 5, 6, 23, 59, 59), At(2025, 12, 31, 12, 0, 0)};
  struct Case {
    int16_t days;
    VARIANT_BOOL result;
    std::vector<std::string> kept;
  } cases[] = {
      {30, VARIANT_TRUE, {"2026-06-06", "2026-06-05", "2026-05-07"}},
      {0, VARIANT_TRUE, {"2026-06-06"}},  // today's rows go too
      {-1, VARIANT_FALSE, {"2026-06-06", "2026-06-05", "2026-05-07", "2026-05-06", "2025-12-31"}},
      {32767, VARIANT_TRUE, {"2026-06-06", "2026-06-05", "2026-05-07", "2026-05-06", "2025-12-31"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("days " + std::to_string(c.days));
    // Empties the table, so every case starts from the same five rows.
    Admin("DELETE FROM Calls");
    for (const DateTime& d : days) {
      clock_.SetWallClock(d);
      ASSERT_TRUE(InsertRefusal("Ivy", "sip:ivy@example.org"));
    }
    clock_.SetWallClock(At(2026, 6, 5, 10, 0, 0));
    EXPECT_EQ(store_.DeleteOldCallsRecords(c.days), c.result);
    std::vector<std::string> kept;
    for (const Row& r : Rows()) kept.push_back(r.date);
    EXPECT_EQ(kept, c.kept);
  }

  Admin("DROP TABLE Calls");
  // A missing table makes the deletion report failure.
  EXPECT_EQ(store_.DeleteOldCallsRecords(30), VARIANT_FALSE);
}

TEST_F(HistoryStore, HistoryTextListsTheAccountsRecordsNewestDayFirst) {
  OpenStore();
  // Each record gets start and clock set to when, and answered ones connect at the same moment.
  auto call = [&](DateTime when, bool incoming, bool answered, int32_t reason, const std::string& name,
                  const std::string& uri, const std::string& user = "alice") {
    clock_.SetWallClock(when);
    CdrLine line;
    line.incoming = incoming;
    line.terminateReason = reason;
    line.partyName = name;
    line.partyUri = uri;
    line.startTimePending = false;
    line.start = when;
    if (answered) {
      line.notYetConnected = false;
      line.connected = when;
    }
    EXPECT_TRUE(store_.InsertCDR(user, "pbx.example", &line, answered, "", ""));
    return line;
  };
  // Across a year boundary, and within one day: Received, then Missed, then Dialed, each latest first.
  CdrLine lateMissed = call(At(2026, 12, 31, 23, 59, 59), true, false, 0, "Ann O'Neil", "sip:ann@example.org");
  CdrLine earlyDialed = call(At(2027, 1, 1, 0, 0, 5), false, false, 0, "Bob|Pipe", "sip:bob@example.org");
  CdrLine dialedDone = call(At(2027, 1, 1, 10, 0, 0), false, true, 0, "", "sip:carl@example.org");
  ASSERT_TRUE(store_.SetCDR_Duartion(dialedDone, "00:02:03"));
  CdrLine receivedLive = call(At(2027, 1, 1, 9, 0, 0), true, true, 0, "Zoë 日本", "sip:zoe@example.org");
  CdrLine missed = call(At(2027, 1, 1, 11, 0, 0), true, false, 4, "Dan", "sip:dan@example.org");
  CdrLine refused = call(At(2027, 1, 1, 8, 0, 0), true, false, 3, "Dan", "sip:dan@example.org");
  // Logged as bob, so it must not appear in alice's history.
  call(At(2027, 1, 1, 12, 0, 0), true, false, 0, "Not mine", "sip:x@example.org", "bob");

  auto id = [](const CdrLine& l) { return std::to_string(l.recordId); };
  // Days run newest first. Within a day come Received, then Missed, then Dialed, each latest
  // first. Answered records carry 1, the duration and a separator. Unanswered Received and Dialed
  // carry 0 and a separator. Missed records stop after the time. Names go out unchanged, so
  // "Bob|Pipe" adds a field and an empty name leaves "||".
  std::string expected =
      id(receivedLive) + "|Zoë 日本|sip:zoe@example.org|Received|2027-01-01|09:00:00|1||" +
      id(refused) + "|Dan|sip:dan@example.org|Received|2027-01-01|08:00:00|0|" +
      id(missed) + "|Dan|sip:dan@example.org|Missed|2027-01-01|11:00:00|" +
      id(dialedDone) + "||sip:carl@example.org|Dialed|2027-01-01|10:00:00|1|00:02:03|" +
      id(earlyDialed) + "|Bob|Pipe|sip:bob@example.org|Dialed|2027-01-01|00:00:05|0|" +
      id(lateMissed) + "|Ann O'Neil|sip:ann@example.org|Missed|2026-12-31|23:59:59|";
  std::string text;
  ASSERT_EQ(store_.LoadHistory("alice@pbx.example", &text), S_OK);
  EXPECT_EQ(text, expected);

  // An unknown account gives empty text and no load error.
  ASSERT_EQ(store_.LoadHistory("nobody@pbx.example", &text), S_OK);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(events_.loadErrors.empty());
}

TEST_F(HistoryStore, TextsThatLookLikeSqlAreStoredAndMatchedAsPlainText) {
  OpenStore();
  // Quotes and SQL keywords must reach the table as plain text.
  const std::string name = "x'); DROP TABLE Calls; --";
  const std::string uri = "sip:' OR '1'='1@example.org";
  ASSERT_TRUE(store_.InsertCDR("alice' --", "pbx.example", nullptr, false, name, uri));
  ASSERT_TRUE(InsertRefusal("Plain", "sip:plain@example.org"));

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, name);
  EXPECT_EQ(rows[0].uri, uri);
  EXPECT_EQ(rows[0].loggedUser, "alice' --@pbx.example");
  EXPECT_EQ(std::to_string(events_.newCdr.at(0).id), rows[0].id);

  std::string text;
  // The quoted condition matches no account, so nothing is listed.
  ASSERT_EQ(store_.LoadHistory("' OR '1'='1", &text), S_OK);
  EXPECT_EQ(text, "");
  ASSERT_EQ(store_.LoadHistory("alice' --@pbx.example", &text), S_OK);
  EXPECT_EQ(text, rows[0].id + "|" + name + "|" + uri + "|Missed|2026-12-15|09:00:00|");
}

TEST_F(HistoryStore, LongTextsAreReadWholeAcrossPieces) {
  OpenStore();
  // The pair of UTF-16 units of the emoji straddles the boundary between the first two pieces.
  const std::string name = std::string(254, 'n') + "😀" + std::string(300, 'm');
  // The URI is long enough to need several pieces and ends in a multibyte character. LoadHistory
  // must return both texts byte for byte.
  const std::string uri = "sip:" + std::string(1000, 'u') + "é@example.org";
  ASSERT_TRUE(InsertRefusal(name, uri));
  std::string text;
  ASSERT_EQ(store_.LoadHistory("alice@pbx.example", &text), S_OK);
  EXPECT_EQ(text, Rows().at(0).id + "|" + name + "|" + uri + "|Missed|2026-12-15|09:00:00|");
}

TEST_F(HistoryStore, HistoryQueryThatCannotOpenFiresLoadHistoryError) {
  OpenStore();
  Admin("DROP TABLE Calls");
  std::string text = "stale";
  // A query that cannot run still returns S_OK with empty text, and the driver's message goes to
  // the host as a LoadHistoryError.
  EXPECT_EQ(store_.LoadHistory("alice@pbx.example", &text), S_OK);
  EXPECT_EQ(text, "");
  ASSERT_EQ(events_.loadErrors.size(), 1u);
  EXPECT_THAT(events_.loadErrors[0], HasSubstr("alls"));
}

}  // namespace
}  // namespace qen
