// The big table engine against SQLite and LMDB in the same run: a million records of 100 bytes
// added and made durable once (one transaction each for the others), then every one read by ID
// (one read transaction). The counters give each side's milliseconds and ours / theirs (below 1
// when ours is faster).
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

#include "bigtable/BigTable.h"

namespace apprepo {
namespace {

using Clock = std::chrono::steady_clock;

// Each engine has a write function that builds its store afresh in a shared folder and a read
// function that reopens the store and returns a sum over its records. The two benchmarks at the
// end run the three engines in turn within one iteration and time each function whole, opening
// included. Our time alone becomes the benchmark's time, while the others appear in the counters.
// Reading needs the stores on disk, so that benchmark first builds those it does not find, and it
// compares the three sums as a check.
constexpr int32_t kRecords = 1000000;
constexpr size_t kRecordSize = 100;
// An LMDB environment cannot outgrow its map; a put beyond it fails. This is 1,073,741,824 bytes,
// over ten times the 100,000,000 bytes of record data, which leaves room for keys and pages.
constexpr size_t kLmdbMapSize = size_t{1} << 30;

// The benchmark's scratch folder, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(std::filesystem::temp_directory_path() / ("apprepo-compare-engine-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& Folder() {
  static const ScratchFolder folder;
  return folder.Path();
}

// Writes the decimal number over the start of 100 x characters: 42 gives "42" followed by 98 of
// them. The longest number, 1000000, takes 7 bytes, so the copy stays inside the record.
std::string RecordData(int32_t n) {
  std::string data(kRecordSize, 'x');
  const std::string number = std::to_string(n);
  std::memcpy(data.data(), number.data(), number.size());
  return data;
}

double Milliseconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SqliteMust(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}
void LmdbMust(int rc) {
  if (rc != MDB_SUCCESS) throw std::runtime_error(mdb_strerror(rc));
}

std::string OursPath() { return (Folder() / "ours.bt").string(); }
std::string SqlitePath() { return (Folder() / "records.db").string(); }
std::string LmdbPath() { return (Folder() / "lmdb").string(); }

void WriteOurs() {
  std::error_code ignored;
  std::filesystem::remove(OursPath(), ignored);
  auto table = TBigTable::Create<TBigTable>(OursPath(), 2u);
  for (int32_t n = 1; n <= kRecords; ++n) table->AddData(RecordData(n));
  table->FlushToFile(true, false);
}

// Expects IDs 1 to kRecords, as WriteOurs leaves them. Each record adds its first byte and its
// length: record 42 adds 52 for the character 4 plus 100, so 152. ReadSqlite and ReadLmdb form the
// same sum, which makes the totals comparable.
uint64_t ReadOurs() {
  auto table = TBigTable::Create<TBigTable>(OursPath(), 2u);
  std::string scratch;
  uint64_t sum = 0;
  for (int32_t id = 1; id <= kRecords; ++id) {
    int32_t length = 0;
    const uint8_t* data = table->ReadData(id, scratch, &length);
    sum += data[0] + static_cast<uint64_t>(length);
  }
  return sum;
}

void WriteSqlite() {
  std::error_code ignored;
  std::filesystem::remove(SqlitePath(), ignored);
  sqlite3* db = nullptr;
  SqliteMust(sqlite3_open(SqlitePath().c_str(), &db), db);
  // BEGIN stays open until the COMMIT below; without it each insert would be a transaction of its
  // own, with its own sync. The synchronous level is set first because SQLite does not change it
  // inside a transaction.
  SqliteMust(sqlite3_exec(db, "PRAGMA synchronous=FULL; CREATE TABLE records (id INTEGER PRIMARY KEY, data BLOB); BEGIN",
                          nullptr, nullptr, nullptr),
             db);
  sqlite3_stmt* insert = nullptr;
  SqliteMust(sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?, ?)", -1, &insert, nullptr), db);
  for (int32_t n = 1; n <= kRecords; ++n) {
    const std::string data = RecordData(n);
    sqlite3_bind_int(insert, 1, n);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because the binding outlives data, which is
    // destroyed at the end of each pass.
    sqlite3_bind_blob(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    SqliteMust(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  SqliteMust(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

uint64_t ReadSqlite() {
  sqlite3* db = nullptr;
  SqliteMust(sqlite3_open(SqlitePath().c_str(), &db), db);
  SqliteMust(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* select = nullptr;
  SqliteMust(sqlite3_prepare_v2(db, "SELECT data FROM records WHERE id=?", -1, &select, nullptr), db);
  uint64_t sum = 0;
  for (int32_t id = 1; id <= kRecords; ++id) {
    sqlite3_bind_int(select, 1, id);
    if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("SQLite lost a record");
    // The blob pointer is valid only until the statement is stepped, reset or finalized, so the
    // byte is taken before the reset.
    sum += static_cast<const uint8_t*>(sqlite3_column_blob(select, 0))[0] +
           static_cast<uint64_t>(sqlite3_column_bytes(select, 0));
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  SqliteMust(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  return sum;
}

// An LMDB environment of one database keyed by the record number.
class Lmdb {
 public:
  Lmdb() {
    std::filesystem::create_directories(LmdbPath());
    LmdbMust(mdb_env_create(&env_));
    LmdbMust(mdb_env_set_mapsize(env_, kLmdbMapSize));
    // With flags 0 the path names a directory that must already exist, and a commit syncs to the
    // disk before it returns.
    LmdbMust(mdb_env_open(env_, LmdbPath().c_str(), 0, 0644));
  }
  ~Lmdb() { mdb_env_close(env_); }
  Lmdb(const Lmdb&) = delete;
  Lmdb& operator=(const Lmdb&) = delete;
  MDB_env* Env() const { return env_; }

 private:
  MDB_env* env_ = nullptr;
};

void WriteLmdb() {
  std::error_code ignored;
  std::filesystem::remove_all(LmdbPath(), ignored);
  Lmdb lmdb;
  MDB_txn* txn = nullptr;
  LmdbMust(mdb_txn_begin(lmdb.Env(), nullptr, 0, &txn));
  MDB_dbi dbi = 0;
  // A null name selects the unnamed main database. MDB_INTEGERKEY compares keys as native unsigned
  // integers and needs them all of one size, so ReadLmdb has to use the same flag and key type.
  LmdbMust(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi));
  for (int32_t n = 1; n <= kRecords; ++n) {
    std::string data = RecordData(n);
    uint32_t key = static_cast<uint32_t>(n);
    MDB_val k{sizeof(key), &key}, v{data.size(), data.data()};
    LmdbMust(mdb_put(txn, dbi, &k, &v, 0));
  }
  LmdbMust(mdb_txn_commit(txn));
}

uint64_t ReadLmdb() {
  Lmdb lmdb;
  MDB_txn* txn = nullptr;
  LmdbMust(mdb_txn_begin(lmdb.Env(), nullptr, MDB_RDONLY, &txn));
  MDB_dbi dbi = 0;
  LmdbMust(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi));
  uint64_t sum = 0;
  for (int32_t id = 1; id <= kRecords; ++id) {
    uint32_t key = static_cast<uint32_t>(id);
    MDB_val k{sizeof(key), &key}, v{};
    LmdbMust(mdb_get(txn, dbi, &k, &v));
    // The value points into the memory map and is valid only while the transaction lives, so the
    // abort waits until after the loop.
    sum += static_cast<const uint8_t*>(v.mv_data)[0] + static_cast<uint64_t>(v.mv_size);
  }
  mdb_txn_abort(txn);
  return sum;
}

// Averages the milliseconds but divides the totals for the ratios, since all sides ran equally
// often: 300 and 600 ms over 2 iterations give 150, 300 and a ratio of 0.5.
void Report(benchmark::State& state, double ours, double sqlite, double lmdb, int iterations) {
  state.counters["ms_ours"] = ours / iterations;
  state.counters["ms_sqlite"] = sqlite / iterations;
  state.counters["ms_lmdb"] = lmdb / iterations;
  state.counters["ratio_sqlite"] = ours / sqlite;
  state.counters["ratio_lmdb"] = ours / lmdb;
}

void BM_CompareEngineBulkWrite(benchmark::State& state) {
  double ours = 0, sqlite = 0, lmdb = 0;
  int iterations = 0;
  for (auto _ : state) {
    const double o = Milliseconds(WriteOurs);
    sqlite += Milliseconds(WriteSqlite);
    lmdb += Milliseconds(WriteLmdb);
    ours += o;
    // The library expects seconds, so 1500 ms is passed as 1.5.
    state.SetIterationTime(o / 1000.0);
    ++iterations;
  }
  Report(state, ours, sqlite, lmdb, iterations);
}

void BM_CompareEngineReadByID(benchmark::State& state) {
  // The stores exist if the write benchmark ran earlier in this process. When a filter selects
  // only this one, they are built here, outside the timing.
  if (!std::filesystem::exists(OursPath())) WriteOurs();
  if (!std::filesystem::exists(SqlitePath())) WriteSqlite();
  if (!std::filesystem::exists(LmdbPath())) WriteLmdb();
  double ours = 0, sqlite = 0, lmdb = 0;
  int iterations = 0;
  for (auto _ : state) {
    uint64_t sums[3] = {};
    const double o = Milliseconds([&] { sums[0] = ReadOurs(); });
    sqlite += Milliseconds([&] { sums[1] = ReadSqlite(); });
    lmdb += Milliseconds([&] { sums[2] = ReadLmdb(); });
    if (sums[0] != sums[1] || sums[0] != sums[2]) state.SkipWithError("the stores read different records");
    ours += o;
    state.SetIterationTime(o / 1000.0);
    ++iterations;
  }
  Report(state, ours, sqlite, lmdb, iterations);
}

BENCHMARK(BM_CompareEngineBulkWrite)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareEngineReadByID)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace apprepo
