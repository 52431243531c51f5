// Each check of the index decoder, by a plain table file that only that check refuses: with the
// check gone, the file would open.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bigtable/IndexDecoder.h"
#include "bigtable/TableTestUtil.h"
#include "buffers/ChunkCodec.h"

namespace apprepo::testing {
namespace {

// The lists of a plain table's index; the data area holds one byte a stored entry.
struct IndexLists {
  // replaced and copies run in parallel: the record replaced[i] is served by the entry copies[i],
  // so {1, 2} with {3, 4} means 1->3 and 2->4.
  std::vector<int32_t> stored, removed, replaced, copies;
  std::vector<uint32_t> ends;  // empty: each entry ends one byte after the one before
  int32_t lastID = 0;          // 0: the last stored ID
};

void PutFixed32Array(Bytes& out, const std::vector<uint32_t>& values) {
  out.push_back(static_cast<uint8_t>(values.size()));  // fewer than 128
  // An empty array is its zero count alone; an encoding byte after it would shift everything that
  // follows.
  if (values.empty()) return;
  out.push_back(0x00);  // akFixed32: any order, as the decoder is to judge it
  for (const uint32_t value : values) {
    uint8_t bytes[4];
    StoreLE32(value, bytes);
    out.insert(out.end(), bytes, bytes + 4);
  }
}

IndexLists Lists(std::vector<int32_t> stored, std::vector<int32_t> removed = {}, std::vector<int32_t> replaced = {},
                 std::vector<int32_t> copies = {}, std::vector<uint32_t> ends = {}, int32_t lastID = 0) {
  return IndexLists{std::move(stored), std::move(removed), std::move(replaced), std::move(copies), std::move(ends),
                    lastID};
}

std::vector<uint32_t> Unsigned(const std::vector<int32_t>& values) {
  return std::vector<uint32_t>(values.begin(), values.end());
}

// Lays out data, index and trailer by hand, so that lists the table itself would not write can be
// tested. Lists({1, 2}) gives 2 data bytes, 4 header bytes, 10 for the stored IDs, 3 for the empty
// arrays, 1 for the offset width, 10 for the ends and 8 for the trailer: 38 in all.
Bytes PlainTable(const IndexLists& lists) {
  Bytes file(lists.stored.size(), 'x');
  const size_t indexStart = file.size();
  file.push_back(static_cast<uint8_t>(lists.stored.size()));
  file.push_back(static_cast<uint8_t>(lists.removed.size()));
  file.push_back(static_cast<uint8_t>(lists.replaced.size()));
  // Without an explicit lastID the stored list must not be empty, since back() needs an element.
  file.push_back(static_cast<uint8_t>(lists.lastID != 0 ? lists.lastID : lists.stored.back()));
  PutFixed32Array(file, Unsigned(lists.stored));
  PutFixed32Array(file, Unsigned(lists.removed));
  PutFixed32Array(file, Unsigned(lists.replaced));
  PutFixed32Array(file, Unsigned(lists.copies));
  file.push_back(0x00);  // 32-bit end offsets
  std::vector<uint32_t> ends = lists.ends;
  // Give either no ends or one for each stored entry: a partial list would be topped up starting
  // from 1 again.
  for (uint32_t end = 1; ends.size() < lists.stored.size(); ++end) ends.push_back(end);
  PutFixed32Array(file, ends);
  uint8_t trailer[8];
  // The length counts the index and the trailer itself, hence the 8 for bytes not yet appended: 36
  // for Lists({1, 2}).
  StoreLE32(static_cast<uint32_t>(file.size() + 8 - indexStart), trailer);
  StoreLE32(kBigTableMagic, trailer + 4);
  file.insert(file.end(), trailer, trailer + 8);
  return file;
}

// Runs the decoder alone, without a table, and returns its complaint; an empty string means the
// index was accepted.
std::string DecodeFault(const Bytes& file) {
  TFileBufferReader reader;
  reader.AttachBytes(file.data(), static_cast<uint32_t>(file.size()));
  TDecodedIndex index;
  return DecodeIndex(reader, kBigTableMagic, nullptr, index);
}

class IndexDecoderChecks : public TableTest {};

TEST_F(IndexDecoderChecks, EachListFaultIsRefusedByItsOwnCheck) {
  struct Case {
    const char* fault;  // how the decoder's answer begins
    IndexLists lists;
  };
  // Each case has to pass every check but its own. That is why some name a lastID: {2, 1} would
  // otherwise get 1 as its last ID, and the stored 2 would already be refused for lying above it.
  // In 1->2 with 2->3, the copy 2 is itself replaced, so chains are refused too.
  const Case cases[] = {
      {"StoredIDs holds an ID not above 0", Lists({0, 1})},
      {"StoredIDs is not strictly ascending at 1", Lists({2, 1}, {}, {}, {}, {}, 2)},
      {"StoredIDs is not strictly ascending at 2", Lists({1, 2, 2})},
      {"RemovedIDs is not strictly ascending at 1", Lists({1, 2, 3}, {2, 1})},
      {"RemovedIDs names 5, which is not stored", Lists({1, 2, 3}, {5}, {}, {}, {}, 5)},
      {"the end offset of position 1 goes back", Lists({1, 2, 3}, {}, {}, {}, {2, 1, 3})},
      {"the replacement 5->3 names a record that is not stored", Lists({1, 2, 3}, {}, {5}, {3}, {}, 5)},
      {"the replacement 1->3 names a record that is not stored or is removed", Lists({1, 2, 3}, {1}, {1}, {3})},
      {"the replacement 1->5 names a copy that is not stored", Lists({1, 2, 3}, {}, {1}, {5}, {}, 5)},
      {"the replacement 1->3 names a copy that is not stored, removed", Lists({1, 2, 3}, {3}, {1}, {3})},
      {"the replacement 1->2 names a copy that is not stored, removed or replaced", Lists({1, 2, 3}, {}, {1, 2}, {2, 3})},
      {"the copy 3 serves two records", Lists({1, 2, 3}, {}, {1, 2}, {3, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const Bytes file = PlainTable(c.lists);
    // rfind with position 0 can match only at the very start, so this is a prefix test, and the
    // rest of the message may vary.
    EXPECT_EQ(DecodeFault(file).rfind(c.fault, 0), 0u) << DecodeFault(file);
    const std::string path = PathOf("t.bt");
    WriteBytes(path, file);
    // The temporary table is destroyed at the end of this statement, so the bytes compared next
    // are those left after closing.
    EXPECT_FALSE(OpenTable(path, 0x40)->IsOpen());
    EXPECT_EQ(ReadBytes(path), file);
  }
}

// These lists sit just inside the limits. Ends of {1, 1, 3} are accepted because an end may
// repeat, which makes the second record empty; only going back is a fault.
TEST_F(IndexDecoderChecks, SoundListsOpen) {
  // The other side of the cases above.
  const IndexLists cases[] = {
      Lists({1, 2}),
      Lists({1, 2, 3}, {1, 2}),
      Lists({1, 2, 3}, {}, {1}, {3}),
      Lists({1, 2, 3, 4}, {}, {1, 2}, {3, 4}),
      Lists({1, 2, 3}, {}, {}, {}, {1, 1, 3}),
  };
  for (const IndexLists& lists : cases) {
    const Bytes file = PlainTable(lists);
    EXPECT_EQ(DecodeFault(file), "");
    const std::string path = PathOf("t.bt");
    WriteBytes(path, file);
    EXPECT_TRUE(OpenTable(path, 0x40)->IsOpen());
  }
}

}  // namespace
}  // namespace apprepo::testing
