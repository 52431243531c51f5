// A process keeps the last index it decoded: a program that makes many calls on one register then
// decodes its index once, for as long as the index bytes in the file stay exactly those it was
// decoded from. Decoding is a function of those bytes (and of the file's size, which places them),
// so what is kept is sound whatever wrote the file; a time or a size alone would not be.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/IntArray.h"

namespace apprepo {

// A subclass's decoded section, kept with the lists.
struct TKeptSection {
  virtual ~TKeptSection() = default;
};

// What decoding a table file's index gave a table, with what it was decoded from.
struct TKeptIndex {
  // The key: the file, its class and size, and exactly the bytes from the index start to the end.
  std::string path;
  uint32_t magic = 0;
  int64_t fileSize = 0;
  std::string indexBytes;
  // The decoded lists, counted as in the table.
  int32_t storedCount = 0, removedCount = 0, replacedCount = 0, lastID = 0;
  TIntegerDynArray storedIDs, removedIDs, replacedIDs, copyIDs, ends32;
  std::vector<uint64_t> ends64;
  bool ends64InUse = false;
  // Null when only the key is known: a table this process wrote and saw in order.
  std::unique_ptr<TKeptSection> section;
};

// No index above this many bytes is kept (what is kept is about three times its index).
inline constexpr size_t kMaxKeptIndexBytes = size_t{64} << 20;

// The kept index of the file at path, class magic and fileSize when its bytes are exactly index;
// it is then no longer kept (a second opening meanwhile decodes on its own). Null otherwise.
std::unique_ptr<TKeptIndex> TakeKeptIndex(const std::string& path, uint32_t magic, int64_t fileSize,
                                          std::string_view index);
// Keeps kept for the next TakeKeptIndex, in place of what was kept. Thread-safe, as Take is.
void KeepIndex(std::unique_ptr<TKeptIndex> kept);

// How many times this process took a kept index (TakeKeptIndex answered one); for tests.
uint64_t KeptIndexTakes();

// Forgets every kept index, and the kept view of a file: the next opening maps and decodes its
// file again, as a fresh process would.
void DropDecodedIndexes();

}  // namespace apprepo
