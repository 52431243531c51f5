#include "exports/RepositoryCall.h"

#include "bigtable/BigTable.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

// Constant-initialised, so loading the library runs no code for it.
constinit GateClock* exportGateClock = nullptr;

// True when the file exists but another holder keeps this open mode from opening it: the one
// failure worth waiting for. A damaged file, missing folders or a denied access are not.
bool HeldByAnother(const std::string& path, uint32_t openMode) {
  OpenFailure failure = OpenFailure::None;
  OpenExistingFile(path, true, ShareOfOpenMode(openMode), &failure);
  return failure == OpenFailure::SharingViolation;
}

// A table whose file could not be used answers every operation as empty, and one whose schema is
// full without the nine fields drops values it is given; a call must not take either for the
// repository.
bool IsUsable(const TAppRepoTable& table) { return table.Table().IsOpen() && table.HasRepositoryFields(); }

}  // namespace

GateClock& ExportGateClock() { return exportGateClock != nullptr ? *exportGateClock : SystemGateClock(); }

ScopedExportGateClock::ScopedExportGateClock(GateClock& clock) : previous_(exportGateClock) {
  exportGateClock = &clock;
}

ScopedExportGateClock::~ScopedExportGateClock() { exportGateClock = previous_; }

bool PostTaken(TAppRepoTable& table) {
  TBigTableRecord& records = table.Table();
  if (table.State() == EditInsert) {
    const int32_t before = records.RecordCount();
    table.Post();
    return records.RecordCount() == before + 1;
  }
  table.Post();
  const TTableData stored = records.ReadRecord(table.CurrentID());
  return stored.ID == table.CurrentID() && stored.Data == table.Current().Data;
}

bool DeleteTaken(TAppRepoTable& table) {
  const int32_t before = table.Table().RecordCount();
  table.DeleteRecord(table.CurrentID());
  return table.Table().RecordCount() == before - 1;
}

RepositoryCall::RepositoryCall() : path_(GetRepositoryPath()), gate_(ExportGateClock()) {}

bool RepositoryCall::PassGate() { return gate_.WaitReadable(path_); }

std::unique_ptr<TAppRepoTable> RepositoryCall::OpenTable(uint32_t openMode) {
  for (;;) {
    std::unique_ptr<TAppRepoTable> table;
    try {
      table = std::make_unique<TAppRepoTable>(path_, kAppRepoTableName, openMode);
    } catch (...) {
      // Judged below by what holds the file; a file that opens but fails is no repository.
      table.reset();
    }
    if (table != nullptr && IsUsable(*table)) return table;
    // Release the file before waiting, so that this call holds nothing while another runs.
    table.reset();
    if (!HeldByAnother(path_, openMode) || !gate_.RetryAfterSharingViolation()) return nullptr;
  }
}

}  // namespace apprepo
