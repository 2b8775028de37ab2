// The call history at 100k rows per account: writing one record (insert and
// ID read-back) and reading an account's whole history as text.
//
// SQLite runs in a temporary folder. PostgreSQL runs when QEN_BENCH_PG_DSN
// names a file DSN of a throwaway database, e.g.
//   QEN_PG_FSYNC=on scripts/pg-start.sh /tmp/qen-bench-pg
//   QEN_BENCH_PG_DSN=/tmp/qen-bench-pg/QenHistory.dsn bench_history
//   scripts/pg-stop.sh /tmp/qen-bench-pg
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "history/call_history_db.h"
#include "history/odbc.h"
#include "platform/message_loop.h"

namespace qen {
namespace {

namespace fs = std::filesystem;

// Must match the 100000 written into both fill statements; BM_LoadHistory reports its items as
// iterations times kRows.
constexpr int kRows = 100000;
const char* const kReader = "reader";  // owns kRows rows, read back whole
const char* const kWriter = "writer";  // owns kRows rows, gets new ones
// Accounts are stored as "<user>@pbx.example", which is how Fill and BM_LoadHistory build the
// LoggedUser value.
const char* const kServer = "pbx.example";

enum class Backend { Sqlite, Postgres };

// Sink that drops new-record notices and keeps only the latest error text, which the benchmarks
// add to their skip messages.
class QuietEvents : public ICdrEvents {
 public:
  void FireNewCDR(int32_t, const std::string&, const std::string&, const std::string&, bool, const std::string&,
                  const std::string&, const std::string&) override {}
  void FireSaveCdrFailed(const std::string& e) override { error = e; }
  void FireLoadHistoryError(const std::string& e) override { error = e; }
  std::string error;
};

// One filled database per backend for the whole run.
struct Bed {
  std::string connection;
  fs::path tempDir;
  // A manually set clock starting at a fixed instant; BM_InsertWithReadBack moves it forward
  // before each insert to pick the time the record gets.
  ManualMessageLoop clock{DateTime::FromLocal(2027, 1, 1, 0, 0, 0)};
  QuietEvents events;
  std::unique_ptr<CCallHistoryDb> store;
  // Non-empty when setup failed; every benchmark that uses this bed then skips with this text.
  std::string error;

  ~Bed() {
    // The store is closed before its folder is deleted; without this reset, remove_all would run
    // while the database is still open, because the destructor body runs before the members are
    // destroyed.
    store.reset();
    if (!tempDir.empty()) fs::remove_all(tempDir);
  }
};

// Inserts 100000 rows for one account in a single statement, made by a recursive CTE on SQLite or
// by generate_series on PostgreSQL. Row i gets the date 2026-01-01 plus i mod 365 days and a time
// of i seconds that wraps at a day. Its type cycles through Received, Missed and Dialed, and only
// Received rows are answered and last one minute. For example, i = 3601 gives day offset 316, time
// 01:00:01, and an unanswered Missed call with no duration.
void Fill(odbc::Connection& db, Backend backend, const std::string& user) {
  std::string sql =
      backend == Backend::Sqlite
          ? "INSERT INTO Calls (LoggedUser, PartyName, PartyURI, StartDate, StartTime, Duration, Type, IsAnswered) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "SELECT ?, 'Party ' || i, 'sip:party' || i || '@example.org', "
            "date('2026-01-01', '+' || (i % 365) || ' days'), "
            "printf('%02d:%02d:%02d', (i / 3600) % 24, (i / 60) % 60, i % 60), "
            "CASE i % 3 WHEN 0 THEN '00:01:00' END, "
            "CASE i % 3 WHEN 0 THEN 'Received' WHEN 1 THEN 'Missed' ELSE 'Dialed' END, "
            "CASE i % 3 WHEN 0 THEN 1 ELSE 0 END FROM n"
          : "INSERT INTO Calls (LoggedUser, PartyName, PartyURI, StartDate, StartTime, Duration, Type, IsAnswered) "
            "SELECT ?, 'Party ' || i, 'sip:party' || i || '@example.org', DATE '2026-01-01' + (i % 365), "
            "TIME '00:00:00' + (i % 86400) * INTERVAL '1 second', "
            "CASE i % 3 WHEN 0 THEN '00:01:00' END, "
            "CASE i % 3 WHEN 0 THEN 'Received' WHEN 1 THEN 'Missed' ELSE 'Dialed' END, "
            "i % 3 = 0 FROM generate_series(1, 100000) AS i";
  odbc::Statement fill(db, sql);
  // The only placeholder is the account, bound as text.
  fill.Text(user + "@" + kServer);
  fill.Execute();
}

// Builds each backend's bed once and keeps it in a static map. Any failure is caught and stored in
// bed.error, and the failed bed stays cached, so later benchmarks get the same error without
// another attempt.
Bed* GetBed(Backend backend) {
  static std::map<Backend, std::unique_ptr<Bed>> beds;
  auto& slot = beds[backend];
  if (slot) return slot.get();
  slot = std::make_unique<Bed>();
  Bed& bed = *slot;
  try {
    if (backend == Backend::Sqlite) {
      std::string pattern = (fs::temp_directory_path() / "qen-history-bench-XXXXXX").string();
      // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed and
      // then kept as tempDir.
      if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      bed.tempDir = pattern;
      // Writes a file DSN for the SQLite driver with a WAL-journaled database in the same folder;
      // the connection string is then built from the folder.
      std::ofstream(bed.tempDir / "QenHistory.dsn")
          << "[ODBC]\nDriver=SQLite3\nDatabase=" << (bed.tempDir / "QenHistory.db").string() << "\nJournalMode=WAL\n";
      bed.connection = HistoryConnectionString(bed.tempDir.string());
    } else {
      const char* dsn = std::getenv("QEN_BENCH_PG_DSN");
      if (!dsn || !*dsn) throw std::runtime_error("QEN_BENCH_PG_DSN is not set");
      bed.connection = std::string("FILEDSN=") + dsn;
    }
    {
      odbc::Connection db;
      db.Connect(bed.connection);
      // Drops the table so rows left by an earlier run on the same database are not counted; the
      // inner scope closes this connection before the store opens its own.
      db.Execute("DROP TABLE IF EXISTS Calls");
    }
    bed.store = std::make_unique<CCallHistoryDb>(bed.clock, bed.events);
    std::string error;
    if (!bed.store->Open(bed.connection, &error)) throw std::runtime_error(error);
    odbc::Connection db;
    db.Connect(bed.connection);
    Fill(db, backend, kReader);
    Fill(db, backend, kWriter);
    // Refreshes PostgreSQL's planner statistics after the bulk load, so the timed queries are
    // planned for 200000 rows.
    if (backend == Backend::Postgres) db.Execute("ANALYZE Calls");
  } catch (const std::exception& e) {
    bed.error = e.what();
  }
  return &bed;
}

// Each iteration inserts one incoming record for the writer account and stops at the first
// failure, reporting the sink's error.
void BM_InsertWithReadBack(benchmark::State& state, Backend backend) {
  Bed* bed = GetBed(backend);
  if (!bed->error.empty()) {
    state.SkipWithError(bed->error.c_str());
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    // One second apart, on a day the writer already has hundreds of records on.
    bed->clock.SetWallClock(DateTime::FromLocal(2026, 7, 1, 0, 0, 0) + DateTimeSpan(++n));
    CdrLine line;
    line.incoming = true;
    line.partyName = "Caller";
    line.partyUri = "sip:caller@example.org";
    if (!bed->store->InsertCDR(kWriter, kServer, &line, false, "", "")) {
      state.SkipWithError(("InsertCDR failed: " + bed->events.error).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Each iteration reads the reader's whole history into one string; an empty result counts as a
// failure because the account holds kRows rows.
void BM_LoadHistory(benchmark::State& state, Backend backend) {
  Bed* bed = GetBed(backend);
  if (!bed->error.empty()) {
    state.SkipWithError(bed->error.c_str());
    return;
  }
  std::string text;
  for (auto _ : state) {
    HRESULT hr = bed->store->LoadHistory(std::string(kReader) + "@" + kServer, &text);
    if (FAILED(hr) || text.empty()) {
      state.SkipWithError(("LoadHistory failed: " + text + bed->events.error).c_str());
      break;
    }
    // Keeps the compiler from dropping the loaded text as unused.
    benchmark::DoNotOptimize(text.data());
  }
  // Items are counted as rows, so the reported rate is rows per second; "bytes" is the size of the
  // last text that was read.
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["bytes"] = static_cast<double>(text.size());
}

BENCHMARK_CAPTURE(BM_InsertWithReadBack, sqlite, Backend::Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHistory, sqlite, Backend::Sqlite)->Unit(benchmark::kMillisecond);
// The PostgreSQL cases skip with the bed's error when QEN_BENCH_PG_DSN is unset or setup fails.
BENCHMARK_CAPTURE(BM_InsertWithReadBack, postgresql, Backend::Postgres)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadHistory, postgresql, Backend::Postgres)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qen
