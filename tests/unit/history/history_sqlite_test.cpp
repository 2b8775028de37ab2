// What only the embedded default shows: the DSN the build puts beside each
// host program, and the texts of failed opens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/log.h"
#include "history/call_history_db.h"
#include "history/odbc.h"
#include "platform/message_loop.h"

namespace qen {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Counts every event firing. The tests expect zero, because a failed open must not reach the host.
class NoEvents : public ICdrEvents {
 public:
  void FireNewCDR(int32_t, const std::string&, const std::string&, const std::string&, bool, const std::string&,
                  const std::string&, const std::string&) override {
    ++count;
  }
  void FireSaveCdrFailed(const std::string&) override { ++count; }
  void FireLoadHistoryError(const std::string&) override { ++count; }
  int count = 0;
};

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in the buffer in place, so the string itself becomes the new
  // folder's path. A failure throws.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qen-history-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  // remove_all deletes the folder together with the DSN, database and log written into it.
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::string ReadFile(const fs::path& p) {
  // Binary mode keeps the log's "\r\n" endings intact. A missing file yields an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HistoryOpen, FailuresCarryTheDataSourceTextAndNameTheFiles) {
  TempDir dir;
  const std::string dsn = (dir.path / "QenHistory.dsn").string();
  struct Case {
    const char* what;
    std::string dsnText;  // empty: no DSN file at all
    std::vector<std::string> expected;
  } cases[] = {
      {"no DSN file", "", {"[IM002]", "Data source name not found", "data source file " + dsn}},
      {"driver not installed", "[ODBC]\nDriver=NoSuchQenDriver\nDatabase=/tmp/x.db\n", {"Can't open lib"}},
      {"database folder missing",
       "[ODBC]\nDriver=SQLite3\nDatabase=" + (dir.path / "gone" / "QenHistory.db").string() + "\n",
       {"connect failed", "database " + (dir.path / "gone" / "QenHistory.db").string()}},
      // Nothing listens on port 1 of the loopback: refused at once.
      {"server down",
       "[ODBC]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=1\nDatabase=qenhistory\nUsername=qen\n"
       "Password=NotInTheError42\n",
       {"[08001]", "Connection refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's DSN, so the "no DSN file" case really has none.
    fs::remove(dsn);
    if (!c.dsnText.empty()) std::ofstream(dsn) << c.dsnText;
    // The log is pointed into the temporary folder and emptied for each case, so the comparison
    // below sees only the InsertCDR line.
    SetLogPath((dir.path / "qenlog.txt").string());
    EmptyLog();
    ManualMessageLoop clock;
    NoEvents events;
    CCallHistoryDb store(clock, events);
    std::string error;
    EXPECT_FALSE(store.Open(HistoryConnectionString(dir.path.string() + "/"), &error));
    for (const std::string& part : c.expected) EXPECT_THAT(error, HasSubstr(part));
    // The password written in the DSN must never show up in the error text.
    EXPECT_THAT(error, Not(HasSubstr("NotInTheError42")));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(store.InsertCDR("alice", "pbx.example", nullptr, false, "Bob", "sip:bob@example.org"));
    // Each log entry ends with two "\r\n" pairs.
    EXPECT_EQ(ReadFile(dir.path / "qenlog.txt"), "InsertCDR failed, database can't be opened\r\n\r\n");
    EXPECT_EQ(events.count, 0);
    SetLogPath("");
  }
}

TEST(HistoryOpen, BuildPutsAnSqliteDsnWithWalJournalBesideTheProgram) {
  // /proc/self/exe points at the running test program, so its parent is the folder where the build
  // places the DSN.
  fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  std::string dsn = ReadFile(exeDir / "QenHistory.dsn");
  EXPECT_THAT(dsn, HasSubstr("Database=" + (exeDir / "QenHistory.db").string() + "\n"));

  ManualMessageLoop clock;
  NoEvents events;
  CCallHistoryDb store(clock, events);
  std::string error;
  ASSERT_TRUE(store.Open(HistoryConnectionString(exeDir.string()), &error)) << error;
  // A second connection of its own reads the journal mode the store's database ended up with.
  odbc::Connection db;
  db.Connect(HistoryConnectionString(exeDir.string()));
  odbc::Statement mode(db, "PRAGMA journal_mode");
  mode.Execute();
  ASSERT_TRUE(mode.Fetch());
  EXPECT_EQ(mode.GetText(1), "wal");
}

}  // namespace
}  // namespace qen
