// TBigTableString: a big table whose records are named by string keys as well as by record IDs.
// The keys live in the index, in byte order, each beside the ID of its record; the record data
// lies in the data area like that of any other big table.
//
// Section of the index (written right after the three counts):
//   KeyIDs  32-bit integer array, kind akVarUInt32, KeyCount values (the ID of each key)
//   Keys    string list of KeyCount strings, ascending by unsigned bytes
// Invariant: KeyCount equals the number of live records, and KeyIDs holds exactly their IDs.
// A file whose section breaks it raises "TFileBufferReader: invalid content" when opened.
//
// Open it through the factory:  auto t = TBigTable::Create<TBigTableString>(path, openMode);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bigtable/BigTable.h"
#include "schema/FieldKind.h"

namespace apprepo {

class TBigTableString : public TBigTable {
 public:
  // Stores path and open mode; opens nothing (use TBigTable::Create).
  TBigTableString(std::string path, uint32_t openMode);
  // Flushes and closes while the overrides still exist.
  ~TBigTableString() override;

  // --- Overridden virtual operations ---
  // kBigTableStringMagic (slot 0).
  uint32_t InternalMagic() const override { return kBigTableStringMagic; }
  // KeyCount; 0 when closed (slot 1).
  int32_t RecordCount() const override;
  // The ID of the index-th key in key order; 0 outside 0 .. KeyCount-1 (slot 3).
  int32_t IDAt(int32_t index) override;
  // Reads (kSectionRead) or writes (kSectionWrite) the keys; checks them once the index was read
  // (kSectionOpened). Raises "TFileBufferReader: invalid content" for a section that disagrees
  // with the live records, holds keys out of byte order, or repeats an ID (slot 5).
  void ExtraSection(uint8_t action, TFileBufferWriter* writer) override;
  // The core's EraseAll, then no keys (slot 6).
  void EraseAll() override;
  // Only the copies that ReplaceData stores (oldPosition >= 0) are taken; a new record needs a
  // key, so every other call answers 0 and stores nothing: use AddKeyedData (slot 7).
  int32_t AddData(std::string_view data, int32_t forcedID = 0, int32_t* positionOut = nullptr,
                  int32_t oldPosition = -1) override;
  // OrderByPosition: the core's list; OrderByID and OrderUnspecified (as in the core): the key
  // IDs ascending; OrderByKey: the key IDs in key order. Answers KeyCount; for any other order
  // the array is left untouched and the answer is 0 (slot 8).
  int32_t ListIDs(TIntegerDynArray& ids, uint8_t order) override;
  // The core's Delete (the position reported as it reports it); a deleted record loses its key
  // (slot 10).
  bool Delete(int32_t id, int32_t* positionOut = nullptr) override;

  // --- Keys ---
  // Adds a record holding a copy of data under key. The new record ID, or 0 (nothing stored) when
  // the table is closed, key is already used, or the core refuses the record.
  int32_t AddKeyedData(std::string_view key, std::string_view data);
  // The record ID stored under key, or 0.
  int32_t IDOfKey(std::string_view key) const;
  // The place of key in key order (0 .. KeyCount-1), or -1.
  int32_t KeyIndexOf(std::string_view key) const;
  // The key of a live record, or an empty text when id has none (ambiguous for an empty key:
  // compare with KeyIndexOfID).
  RawText KeyOfID(int32_t id) const;
  // The place in key order of the key whose record is id, or -1.
  int32_t KeyIndexOfID(int32_t id) const;

  // --- State, for a dump or check tool: only the first GetKeyCount() entries mean anything ---
  int32_t GetKeyCount() const { return IsOpen() ? KeyCount : 0; }
  const std::vector<RawText>& GetKeys() const { return Keys; }
  const TIntegerDynArray& GetKeyIDs() const { return KeyIDs; }

 protected:
  // --- Fields, in the design's order ---
  int32_t KeyCount = 0;        // number of keys
  std::vector<RawText> Keys;   // ascending by unsigned bytes; size at least KeyCount
  TIntegerDynArray KeyIDs;     // companion of Keys: the record ID of each key

 private:
  // Forgets every key.
  void ReleaseKeys();
  // Where key is (found true) or would go in key order.
  int32_t KeySlot(std::string_view key, bool& found) const;
  // Raises invalid content unless the keys ascend and their IDs are exactly the live records.
  void CheckKeysAgainstRecords();

  bool sectionRead_ = false;   // kSectionRead ran in the LoadIndex now going on
};

}  // namespace apprepo
