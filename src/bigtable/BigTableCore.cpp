// Construction, the construction check, adding and reading records, counts and IDs.
#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <typeindex>
#include <typeinfo>

#include "bigtable/BigTable.h"
#include "bigtable/Journal.h"
#include "bigtable/TableFile.h"
#include "buffers/StoreException.h"

namespace apprepo {
namespace {

// Position of id among the first count stored IDs, -1 when absent. The IDs ascend strictly, so
// id stands at position id - ids[0] at the latest: a table without gaps finds it there at once.
int32_t StoredPositionOf(const TIntegerDynArray& ids, int32_t count, int32_t id) {
  if (count <= 0) return -1;
  const int64_t latest = int64_t{id} - ids[0];
  if (latest < 0) return -1;
  const int32_t last = latest < count - 1 ? static_cast<int32_t>(latest) : count - 1;
  if (ids[static_cast<size_t>(last)] == id) return last;
  return IntArraySortedFind(ids, last - 1, id);
}

uint64_t gOffsets64Threshold = kOffsets64Threshold;
int64_t gAutoFlushBytes = kAutoFlushBytes;

// The class name without its namespace, from the C++ type.
std::string PlainClassName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// PlainClassName of each class met, made once: every open asks for it.
const std::string& CachedClassName(const std::type_info& type) {
  static std::mutex lock;
  static std::map<std::type_index, std::string> names;
  const std::lock_guard<std::mutex> held(lock);
  auto found = names.find(type);
  if (found == names.end()) found = names.emplace(type, PlainClassName(type)).first;
  return found->second;
}

}  // namespace

uint64_t TBigTable::Offsets64Threshold() { return gOffsets64Threshold; }
int64_t TBigTable::AutoFlushBytes() { return gAutoFlushBytes; }

void TBigTable::SetThresholdsForTesting(uint64_t offsets64Threshold, int64_t autoFlushBytes) {
  gOffsets64Threshold = offsets64Threshold != 0 ? offsets64Threshold : kOffsets64Threshold;
  gAutoFlushBytes = autoFlushBytes != 0 ? autoFlushBytes : kAutoFlushBytes;
}

FileShare ShareOfOpenMode(uint32_t openMode) {
  switch (openMode & 0xF0) {
    case 0x00:
    case 0x10: return FileShare::None;
    case 0x20: return FileShare::Read;
    case 0x30: return FileShare::Write;
    case 0x40: return FileShare::ReadWrite;
    default: throw EStoreException("TBigTable: invalid open mode " + std::to_string(openMode));
  }
}

TBigTable::TBigTable(std::string path, uint32_t openMode)
    : TablePath(std::move(path)), OpenMode(openMode) {}

TBigTable::~TBigTable() {
  // Only the overrides the table was opened with may write its index; a subclass that did not
  // Close() in its own destructor loses its pending changes rather than corrupting the file.
  // After a failed flush nothing more is written: the journal has rolled back what reached the
  // file, and a call that reported the failure must not have changed the table after all.
  if (IsOpen() && !flushFailed_ && openedMagic_ != 0 && InternalMagic() == openedMagic_) {
    try {
      FlushToFile(false, true);
    } catch (...) {
      // A destructor cannot report; the file opens as before the failed flush or as closed.
    }
  }
  Reader.Detach();
  FileHandle.Close();
}

std::string TBigTable::ClassName() const { return CachedClassName(typeid(*this)); }

void TBigTable::Open() {
  const uint32_t magic = InternalMagic();
  const char* owner = MagicOwnerClass(magic);
  const std::string name = ClassName();
  if (owner != nullptr && name != owner) throw Exception(name + " shall have its own InternalMagic");
  ShareOfOpenMode(OpenMode);
  openedMagic_ = magic;
  LoadIndex();
}

void TBigTable::Close() {
  try {
    if (!flushFailed_) FlushToFile(false, true);
  } catch (...) {
    CloseAsInvalid();
    throw;
  }
  CloseAsInvalid();
}

void TBigTable::Abandon() { CloseAsInvalid(); }

int32_t TBigTable::AddData(std::string_view data, int32_t forcedID, int32_t* positionOut,
                           int32_t /*oldPosition*/) {
  if (!IsOpen()) return 0;
  if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw EStoreException("TBigTable.AddData: record too long");
  }
  int32_t id = 0;
  if (forcedID != 0) {
    if (forcedID <= LastID) return 0;
    id = forcedID;
  } else {
    if (LastID >= kMaxRecordID) return 0;
    id = LastID + 1;
  }
  const size_t capacity = PendingData.size();
  if (capacity <= static_cast<size_t>(PendingCount)) {
    const size_t grown = capacity + capacity / 8 + 128;
    PendingData.resize(grown);
    PendingIDs.resize(grown);
  }
  LastID = id;
  Dirty = true;
  PendingIDs[PendingCount] = id;
  PendingData[PendingCount].assign(data);
  int32_t position = StoredCount + PendingCount;
  ++PendingCount;
  PendingBytes += static_cast<int64_t>(data.size());
  if (PendingBytes > gAutoFlushBytes) {
    FlushToFile(false, false);
    // The flush may have dropped deleted entries before it; the new entry is the last stored one.
    position = StoredCount - 1;
  }
  if (positionOut != nullptr) *positionOut = position;
  return id;
}

int32_t TBigTable::PositionOf(int32_t id, bool followMap) const {
  if (id <= 0 || id > LastID) return -1;
  if (followMap && ReplacedCount > 0) {
    const int32_t slot = IntArraySortedFind(ReplacedIDs, ReplacedCount - 1, id);
    if (slot >= 0) id = CopyIDs[slot];
  }
  const int32_t pending = IntArraySortedFind(PendingIDs, PendingCount - 1, id);
  if (pending >= 0) return StoredCount + pending;
  return StoredPositionOf(StoredIDs, StoredCount, id);
}

uint64_t TBigTable::StoredEnd(int32_t position) const {
  return Ends64InUse ? StoredEnds64[position] : static_cast<uint32_t>(StoredEnds32[position]);
}

const uint8_t* TBigTable::ReadDataAt(int32_t position, std::string& scratch, int32_t* length) {
  if (length != nullptr) *length = 0;
  if (position < 0) return nullptr;
  if (position < StoredCount) {
    if (!Reader.Attached()) return nullptr;
    const uint64_t start = position == 0 ? 0 : StoredEnd(position - 1);
    const uint64_t end = StoredEnd(position);
    if (end < start || end - start > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return nullptr;
    }
    const bool there = Ends64InUse ? Reader.SeekTo(static_cast<int64_t>(start))
                                   : Reader.SeekTo32(static_cast<uint32_t>(start));
    if (!there) return nullptr;
    const uint32_t size = static_cast<uint32_t>(end - start);
    // An empty stored record is no data, as an empty pending one: callers take a pointer with
    // length 0 for a record to be measured.
    if (size == 0) return nullptr;
    const uint8_t* data = Reader.TakeSpan(size, scratch);
    if (data != nullptr && length != nullptr) *length = static_cast<int32_t>(size);
    return data;
  }
  const int32_t index = position - StoredCount;
  if (index >= PendingCount) return nullptr;
  const std::string& pending = PendingData[index];
  if (pending.empty()) return nullptr;
  if (length != nullptr) *length = static_cast<int32_t>(pending.size());
  return reinterpret_cast<const uint8_t*>(pending.data());
}

const uint8_t* TBigTable::DataPointerAt(int32_t position, std::string& scratch) {
  return ReadDataAt(position, scratch, nullptr);
}

const uint8_t* TBigTable::ReadData(int32_t id, std::string& scratch, int32_t* length) {
  if (length != nullptr) *length = 0;
  if (!IsOpen() || id <= 0) return nullptr;
  if (IntArraySortedFind(RemovedIDs, RemovedCount - 1, id) >= 0) return nullptr;
  return ReadDataAt(PositionOf(id, true), scratch, length);
}

int32_t TBigTable::RecordCount() const {
  if (!IsOpen()) return 0;
  return StoredCount + PendingCount - RemovedCount - ReplacedCount;
}

int32_t TBigTable::IDAt(int32_t index) {
  if (index < 0 || index >= RecordCount()) return 0;
  const int32_t id = StorageIDAt(index);
  if ((RemovedCount == 0 || id < RemovedIDs[0]) && (ReplacedCount == 0 || id < ReplacedIDs[0])) {
    return id;
  }
  int32_t n = index;
  // The walk stops where it found the entry, leaving its storage ID in n.
  return Walk(OrderNthRecord, &n, RecordVisitor(), true) ? n : 0;
}

int32_t TBigTable::IDAtPosition(int32_t position, bool mapCopies) const {
  if (position < 0 || position >= StoredCount + PendingCount) return 0;
  const int32_t id = StorageIDAt(position);
  if (mapCopies) {
    const int32_t owner = CopyOwner(id);
    if (owner > 0) return owner;
  }
  return id;
}

uint64_t TBigTable::LiveStoredBytes() const {
  uint64_t bytes = 0;
  for (int32_t position = 0; position < StoredCount; ++position) {
    const int32_t id = StoredIDs[position];
    const bool dead = IntArraySortedFind(RemovedIDs, RemovedCount - 1, id) >= 0 ||
                      IntArraySortedFind(ReplacedIDs, ReplacedCount - 1, id) >= 0;
    if (dead) continue;
    const uint64_t start = position == 0 ? 0 : StoredEnd(position - 1);
    const uint64_t end = StoredEnd(position);
    if (end > start) bytes += end - start;
  }
  return bytes;
}

int64_t TBigTable::DiskSize() const {
  if (!IsOpen()) return 0;
  const int64_t size = FileHandle.Size();
  return size > 0 ? size : 0;
}

void TBigTable::ExtraSection(uint8_t /*action*/, TFileBufferWriter* /*writer*/) {}

void TBigTable::OnPositionsMoved(const TIntegerDynArray& /*positionMap*/) {}

void TBigTable::EraseAll() {
  // The journal describes this file only; a new file must never be rolled back with it.
  RetireJournal(TablePath);
  Reader.Detach();
  FileHandle.Close();
  // A finished rewrite's file, or a replaced one, would otherwise be taken as the table by LoadIndex.
  tablefile::Discard(TablePath + kRewriteSuffix);
  tablefile::Discard(TablePath + kReplacedSuffix);
  const bool deleted = tablefile::Delete(TablePath);
  const std::string reason = deleted ? std::string() : LastErrorText();
  if (!deleted && FileExists(TablePath)) {
    LoadIndex();
    throw EOSError("DeleteFile", TablePath, reason);
  }
  LoadIndex();
}

}  // namespace apprepo
