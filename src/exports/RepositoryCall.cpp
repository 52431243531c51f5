#include "exports/RepositoryCall.h"

#include <utility>

#include "bigtable/BigTable.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

// Constant-initialised, so loading the library runs no code for it.
constinit GateClock* exportGateClock = nullptr;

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

void CompactWhenWasteful(TAppRepoTable& table) {
  TBigTableRecord& records = table.Table();
  if (!records.IsWasteful()) return;
  try {
    records.Compact();
  } catch (...) {
    // The rewrite left the file as it was.
  }
}

void CommitChange(TAppRepoTable& table) {
  table.Flush(true);
  CompactWhenWasteful(table);
}

RepositoryCall::RepositoryCall() : RepositoryCall(GetRepositoryPath()) {}

RepositoryCall::RepositoryCall(std::string path) : path_(std::move(path)), gate_(ExportGateClock()) {}

std::unique_ptr<TAppRepoTable> RepositoryCall::OpenTable(uint32_t openMode) {
  // An installer running elevated must not read or write a register another user could have
  // put there or pointed elsewhere; even a reading call may create or recover the file.
  if (CheckFolderForWriting(path_).refusal != FolderRefusal::None) return nullptr;
  if (gate_.WaitsInKernel() && !sharingWait_) sharingWait_.emplace(gate_.LeftMilliseconds());
  for (;;) {
    std::unique_ptr<TAppRepoTable> table;
    const int64_t began = SteadyMilliseconds();
    try {
      table = std::make_unique<TAppRepoTable>(path_, kAppRepoTableName, openMode);
    } catch (...) {
      // A file that opens but fails is no repository: nothing to wait for.
      return nullptr;
    }
    if (gate_.WaitsInKernel()) gate_.Spend(static_cast<uint32_t>(SteadyMilliseconds() - began));
    if (IsUsable(*table)) return table;
    // Only the open's own failure tells: probing again would miss a holder that let go meanwhile.
    const bool held = table->Table().LastOpenFailure() == OpenFailure::SharingViolation;
    // Release the file before waiting, so that this call holds nothing while another runs.
    table.reset();
    if (!held || !gate_.RetryAfterSharingViolation()) return nullptr;
  }
}

}  // namespace apprepo
