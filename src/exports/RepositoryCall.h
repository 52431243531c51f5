// The frame every exported function runs in: result codes, the catch that keeps failures inside
// the library, and the repository's opening for one call (the table's open, waiting within the
// gate's budget while another process holds the file).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apprepo/AppRepoTable.h"
#include "exports/AccessGate.h"
#include "platform/Platform.h"

namespace apprepo {

// The answers of the exported functions.
inline constexpr int32_t kResultNotAccessible = -1;   // nothing was read or changed
inline constexpr int32_t kResultOK = 0;
inline constexpr int32_t kResultNoSuchPID = 1;
inline constexpr int32_t kResultNoSuchExtension = 2;  // or an index not below the count

// Open modes of the repository table: the changing calls hold the file without sharing, the
// reading calls let others read and write meanwhile.
inline constexpr uint32_t kOpenModeExclusive = 2;
inline constexpr uint32_t kOpenModeShared = 0x40;

// Runs body and answers its result; any exception becomes kResultNotAccessible, so none ever
// crosses the library boundary. Everything body owns is released by the unwinding.
template <typename Body>
int32_t RunExport(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return kResultNotAccessible;
  }
}

// The clock the exported functions' gates wait on: the system's unless a test replaced it.
GateClock& ExportGateClock();

// Makes the exported functions of this process wait on clock while the object lives (tests only;
// not for use while other threads call the exports). Requires: clock outlives the object.
class ScopedExportGateClock {
 public:
  explicit ScopedExportGateClock(GateClock& clock);
  ~ScopedExportGateClock();
  ScopedExportGateClock(const ScopedExportGateClock&) = delete;
  ScopedExportGateClock& operator=(const ScopedExportGateClock&) = delete;

 private:
  GateClock* previous_;
};

// Posts Current and tells whether the table took it: an insert added one record, an update left
// the record holding Current's bytes. A table may refuse a record (a rule of a file made
// elsewhere), and a call must not answer success for a change it did not make.
bool PostTaken(TAppRepoTable& table);
// Deletes the current record; true when the table deleted it.
bool DeleteTaken(TAppRepoTable& table);

// When removed and replaced copies outweigh the live data, compacts the file: a step no change
// depends on, so its failure is no failure (the rewrite then leaves the file as it was).
// Amortised: a compaction costs about as much as the changes that made the dead copies.
void CompactWhenWasteful(TAppRepoTable& table);
// Pushes the call's change to the disk (the commit point; raises when it is not there), then
// CompactWhenWasteful.
void CommitChange(TAppRepoTable& table);

// One exported call's access to the repository: its path, computed afresh, and its gate.
class RepositoryCall {
 public:
  // The machine's repository.
  RepositoryCall();
  // The repository at path (benchmarks and tools).
  explicit RepositoryCall(std::string path);

  // Opens the repository table with the open mode. While the file is held by another process in a
  // way the mode conflicts with, waits within what is left of the gate's budget: on the real clock
  // in the system's queue (every open of the table during this call waits so, until the same
  // deadline), else in the gate's growing steps between attempts.
  // Null when the table cannot be used: the budget ran out, the file is not a valid repository, or
  // it could neither be opened nor created; the file is then left as it was.
  std::unique_ptr<TAppRepoTable> OpenTable(uint32_t openMode);

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  AccessGate gate_;
  std::optional<ScopedSharingWait> sharingWait_;  // the call's deadline, from its first open on
};

}  // namespace apprepo
