// What only a server shows: rows that arrive through a cursor, so a row that
// cannot be produced fails in the middle of reading the history.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "history/call_history_db.h"
#include "history/odbc.h"
#include "platform/message_loop.h"

// The PostgreSQL driver loses a result object each time the server rejects a
// statement (a missing table or column), which these tests provoke on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\n"; }

namespace qen {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class CountingEvents : public ICdrEvents {
 public:
  void FireNewCDR(int32_t, const std::string&, const std::string&, const std::string&, bool, const std::string&,
                  const std::string&, const std::string&) override {
    ++count;
  }
  void FireSaveCdrFailed(const std::string&) override { ++count; }
  void FireLoadHistoryError(const std::string&) override { ++count; }
  int count = 0;
};

class CursorHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dsn = std::getenv("QEN_TEST_PG_DSN");
    ASSERT_TRUE(dsn && *dsn) << "QEN_TEST_PG_DSN is not set; run this suite through ctest";
    std::ifstream in(dsn);
    std::stringstream text;
    text << in.rdbuf();
    std::string pattern = (fs::temp_directory_path() / "qen-history-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir_ = pattern;
    // A copy of the server's DSN (password included, so owner-only) that reads
    // through a cursor one row at a time, in a schema of this test's own, and
    // never sorts.
    fs::path copy = dir_ / "QenHistory.dsn";
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string body = text.str() +
                       "UseDeclareFetch=1\nFetch=1\nConnSettings=SELECT set_config('search_path', 'qen_cursor', "
                       "false), set_config('enable_sort', 'off', false)\n";
    ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ::close(fd);
    connection_ = HistoryConnectionString(dir_.string());
    admin_.Connect(std::string("FILEDSN=") + dsn);
    admin_.Execute("SET client_min_messages TO warning");
    admin_.Execute("DROP SCHEMA IF EXISTS qen_cursor CASCADE");
    admin_.Execute("CREATE SCHEMA qen_cursor");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
    if (admin_.IsConnected()) admin_.Execute("DROP SCHEMA IF EXISTS qen_cursor CASCADE");
  }

  fs::path dir_;
  std::string connection_;
  odbc::Connection admin_;
};

TEST_F(CursorHistory, RowThatCannotBeReadFailsTheCallWithTheServersText) {
  admin_.Execute("CREATE TABLE qen_cursor.CallsData (ID INTEGER, LoggedUser TEXT, PartyName TEXT, PartyURI TEXT, "
                 "StartDate DATE, StartTime TIME, Duration TEXT, Type TEXT, IsAnswered BOOLEAN)");
  // Rows leave in index order (sorting is off for the store's session), so the
  // server computes each one only as the cursor hands it out.
  admin_.Execute("CREATE INDEX CallsDataOrder ON qen_cursor.CallsData (LoggedUser, StartDate, Type, StartTime, ID)");
  admin_.Execute("CREATE FUNCTION qen_cursor.checked(name TEXT, uri TEXT) RETURNS TEXT STABLE LANGUAGE plpgsql "
                 "AS $$ BEGIN IF name = 'unreadable' THEN RAISE EXCEPTION 'row of % cannot be read', name; END IF; "
                 "RETURN uri; END $$");
  admin_.Execute("CREATE VIEW qen_cursor.Calls AS SELECT ID, LoggedUser, PartyName, "
                 "qen_cursor.checked(PartyName, PartyURI) AS PartyURI, StartDate, StartTime, Duration, Type, "
                 "IsAnswered FROM qen_cursor.CallsData");
  admin_.Execute("INSERT INTO qen_cursor.CallsData VALUES "
                 "(1, 'a@b', 'fine', 'sip:fine', '2026-12-15', '10:00:00', NULL, 'Missed', false), "
                 "(2, 'a@b', 'unreadable', 'sip:u', '2026-12-14', '10:00:00', NULL, 'Missed', false), "
                 "(3, 'c@d', 'other', 'sip:other', '2026-12-14', '10:00:00', NULL, 'Missed', false)");

  ManualMessageLoop clock;
  CountingEvents events;
  CCallHistoryDb store(clock, events);
  std::string error;
  ASSERT_TRUE(store.Open(connection_, &error)) << error;
  std::string text;
  EXPECT_TRUE(FAILED(store.LoadHistory("a@b", &text)));
  EXPECT_THAT(text, HasSubstr("row of unreadable cannot be read"));
  EXPECT_THAT(text, Not(HasSubstr("sip:fine")));  // no half history
  EXPECT_EQ(events.count, 0);

  // The failed read leaves the connection usable.
  EXPECT_EQ(store.LoadHistory("c@d", &text), S_OK);
  EXPECT_EQ(text, "3|other|sip:other|Missed|2026-12-14|10:00:00|");
}

}  // namespace
}  // namespace qen
