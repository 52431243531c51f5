// The keyed table: keys in byte order beside their record IDs, kept in the index.
#include "bigtable/BigTableString.h"

#include "bigtable/IndexDecoder.h"

#include <algorithm>
#include <utility>

#include "buffers/StoreException.h"

namespace apprepo {

TBigTableString::TBigTableString(std::string path, uint32_t openMode)
    : TBigTable(std::move(path), openMode) {}

TBigTableString::~TBigTableString() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the file opens as before the failed flush or as closed.
  }
}

int32_t TBigTableString::RecordCount() const { return GetKeyCount(); }

int32_t TBigTableString::IDAt(int32_t index) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(GetKeyCount())) return 0;
  return KeyIDs[index];
}

void TBigTableString::ReleaseKeys() {
  std::vector<RawText>().swap(Keys);
  TIntegerDynArray().swap(KeyIDs);
  KeyCount = 0;
}

void TBigTableString::ExtraSection(uint8_t action, TFileBufferWriter* writer) {
  switch (action) {
    case kSectionRead: {
      ReleaseKeys();
      sectionRead_ = true;
      KeyCount = ReadKeyedSection(Reader, StoredCount - RemovedCount - ReplacedCount, KeyIDs, Keys);
      break;
    }
    case kSectionWrite:
      if (writer == nullptr) break;
      writer->WriteVarUInt32Array(KeyIDs, KeyCount, akVarUInt32);
      writer->PutStringList(Keys, KeyCount);
      break;
    case kSectionOpened:
      if (sectionRead_) {
        sectionRead_ = false;
        CheckKeysAgainstRecords();
      } else {
        ReleaseKeys();  // a new, empty file
      }
      break;
    default:
      break;
  }
}

void TBigTableString::CheckKeysAgainstRecords() {
  // The counts alone let a key name a dead record; a later Delete would then write a file whose
  // counts disagree, and that file would no longer open.
  TIntegerDynArray liveIDs;
  const int32_t liveCount = TBigTable::ListIDs(liveIDs, OrderByID);
  if (!KeysFault(Keys, KeyIDs, KeyCount, liveIDs, liveCount).empty()) {
    ReleaseKeys();
    TFileBufferReader::RaiseInvalidContent();
  }
}

void TBigTableString::EraseAll() {
  ReleaseKeys();
  sectionRead_ = false;
  TBigTable::EraseAll();
  ReleaseKeys();
}

int32_t TBigTableString::AddData(std::string_view data, int32_t forcedID, int32_t* positionOut,
                                 int32_t oldPosition) {
  if (oldPosition < 0) return 0;
  return TBigTable::AddData(data, forcedID, positionOut, oldPosition);
}

int32_t TBigTableString::ListIDs(TIntegerDynArray& ids, uint8_t order) {
  const int32_t count = GetKeyCount();
  switch (order) {
    case OrderByPosition:
      TBigTable::ListIDs(ids, OrderByPosition);
      return count;
    case OrderUnspecified:
    case OrderByID:
      IntArrayCopySorted(KeyIDs, count, ids);
      return count;
    case OrderByKey:
      if (ids.size() < static_cast<size_t>(count)) ids.resize(static_cast<size_t>(count));
      std::copy(KeyIDs.begin(), KeyIDs.begin() + count, ids.begin());
      return count;
    default:
      return 0;
  }
}

bool TBigTableString::Delete(int32_t id, int32_t* positionOut) {
  if (!TBigTable::Delete(id, positionOut)) return false;
  const int32_t slot = IntArrayFind(KeyIDs, KeyCount, id);
  if (slot >= 0) return StringArrayRemoveAt(Keys, KeyCount, slot, &KeyIDs);
  return true;
}

int32_t TBigTableString::KeySlot(std::string_view key, bool& found) const {
  const auto end = Keys.begin() + GetKeyCount();
  // std::string compares by unsigned bytes, which is the key order of the file.
  const auto at = std::lower_bound(Keys.begin(), end, key,
                                   [](const RawText& held, std::string_view wanted) {
                                     return std::string_view(held) < wanted;
                                   });
  found = at != end && std::string_view(*at) == key;
  return static_cast<int32_t>(at - Keys.begin());
}

int32_t TBigTableString::KeyIndexOf(std::string_view key) const {
  bool found = false;
  const int32_t slot = KeySlot(key, found);
  return found ? slot : -1;
}

int32_t TBigTableString::IDOfKey(std::string_view key) const {
  const int32_t slot = KeyIndexOf(key);
  return slot >= 0 ? KeyIDs[slot] : 0;
}

int32_t TBigTableString::KeyIndexOfID(int32_t id) const {
  if (id <= 0) return -1;
  return IntArrayFind(KeyIDs, GetKeyCount(), id);
}

RawText TBigTableString::KeyOfID(int32_t id) const {
  const int32_t slot = KeyIndexOfID(id);
  return slot >= 0 ? Keys[slot] : RawText();
}

int32_t TBigTableString::AddKeyedData(std::string_view key, std::string_view data) {
  if (!IsOpen() || LastID >= kMaxRecordID) return 0;
  bool found = false;
  const int32_t slot = KeySlot(key, found);
  if (found) return 0;
  // The key goes in before the record, so that a flush that AddData makes by itself already
  // writes it beside its record.
  const int32_t id = LastID + 1;
  if (Keys.size() <= static_cast<size_t>(KeyCount)) Keys.resize(static_cast<size_t>(GrownCapacity(KeyCount)));
  std::move_backward(Keys.begin() + slot, Keys.begin() + KeyCount, Keys.begin() + KeyCount + 1);
  Keys[slot].assign(key);
  int32_t idCount = KeyCount;
  IntArrayInsertAt(KeyIDs, idCount, id, slot);
  ++KeyCount;
  int32_t stored = 0;
  try {
    stored = TBigTable::AddData(data, 0, nullptr, -1);
  } catch (...) {
    // Kept when the record was stored before the error (in its automatic flush).
    if (LastID != id) StringArrayRemoveAt(Keys, KeyCount, slot, &KeyIDs);
    throw;
  }
  if (stored != id) {
    StringArrayRemoveAt(Keys, KeyCount, slot, &KeyIDs);
    return 0;
  }
  return id;
}

}  // namespace apprepo
