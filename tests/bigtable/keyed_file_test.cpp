// The keyed table's section in the file: its exact bytes, round trips, and the sections that a
// table refuses to open.
#include <functional>

#include "TableTestUtil.h"
#include "bigtable/BigTableString.h"
#include "buffers/StoreException.h"

namespace apprepo::testing {
namespace {

// Writes a section of the caller's making instead of its own; it passes for the real class, so
// its files carry the keyed table's magic.
class TTamperedKeys : public TBigTableString {
 public:
  using TBigTableString::TBigTableString;
  ~TTamperedKeys() override { Close(); }
  std::string ClassName() const override { return "TBigTableString"; }
  void ExtraSection(uint8_t action, TFileBufferWriter* writer) override {
    if (action == kSectionWrite && writeSection && writer != nullptr) {
      writeSection(*writer);
    } else {
      TBigTableString::ExtraSection(action, writer);
    }
  }
  std::function<void(TFileBufferWriter&)> writeSection;
};

class KeyedFile : public TableTest {
 protected:
  static std::unique_ptr<TBigTableString> OpenKeyed(const std::string& path) {
    return TBigTable::Create<TBigTableString>(path, 2);
  }
  // The message that opening the file raises, or "" when it opens.
  static std::string OpenError(const std::string& path) {
    try {
      OpenKeyed(path);
    } catch (const EStoreException& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(KeyedFile, OneKeyedRecordIsExactlyTheseBytes) {
  {
    auto table = OpenKeyed(PathOf("k.bt"));
    ASSERT_EQ(table->AddKeyedData("k", "abc"), 1);
  }
  EXPECT_EQ(ReadBytes(PathOf("k.bt")),
            Hex("61 62 63"                 // the data area
                "01 00 00"                 // stored, removed, replaced
                "01 01 01000000 01"        // KeyIDs: one value, akVarUInt32, a chunk holding 1
                "01 01 01000000 6B"        // Keys: one string of length 1, a chunk holding "k"
                "01"                       // LastID
                "01 03 04000000 01000000"  // StoredIDs
                "00 00 00"                 // RemovedIDs, ReplacedIDs, CopyIDs
                "00 01 04 03"              // 32-bit end offsets: 3
                "2B000000 0700ABAB"));     // index length 43, the keyed table's magic
}

TEST_F(KeyedFile, EmptyTableWritesAnEmptySection) {
  {
    auto table = OpenKeyed(PathOf("k.bt"));
    const int32_t id = table->AddKeyedData("gone", "x");
    ASSERT_TRUE(table->Delete(id));
  }
  // The deleted pending record is dropped: no stored entry, no key; LastID is written but not
  // read back.
  EXPECT_EQ(ReadBytes(PathOf("k.bt")), Hex("00 00 00  00 00  01  00 00 00 00  00 00  14000000 0700ABAB"));
  auto table = OpenKeyed(PathOf("k.bt"));
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->AddKeyedData("again", "y"), 1);
}

TEST_F(KeyedFile, KeysSurviveFlushesDeletesReplacementsAndRewrite) {
  std::vector<std::pair<RawText, int32_t>> expected;
  {
    auto table = OpenKeyed(PathOf("k.bt"));
    for (int i = 0; i < 300; ++i) {
      const RawText key = "key" + std::to_string((i * 7919) % 1000);
      ASSERT_GT(table->AddKeyedData(key, "data of " + key), 0);
      if (i == 150) table->FlushToFile(false, false);
    }
    for (int32_t id = 1; id <= 300; id += 3) ASSERT_TRUE(table->Delete(id));
    table->FlushToFile(false, false);
    for (int32_t id = 3; id <= 300; id += 9) ASSERT_GT(table->ReplaceData(id, "new " + table->KeyOfID(id)), 0);
    for (int32_t index = 0; index < table->GetKeyCount(); ++index) {
      expected.emplace_back(table->GetKeys()[index], table->GetKeyIDs()[index]);
    }
  }
  for (const bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "after a rewrite" : "reopened");
    auto table = OpenKeyed(PathOf("k.bt"));
    ASSERT_EQ(table->GetKeyCount(), static_cast<int32_t>(expected.size()));
    for (size_t index = 0; index < expected.size(); ++index) {
      const auto& [key, id] = expected[index];
      ASSERT_EQ(table->GetKeys()[index], key);
      ASSERT_EQ(table->IDOfKey(key), id);
      const bool replaced = id % 9 == 3;
      ASSERT_EQ(Read(*table, id), (replaced ? "new " : "data of ") + key);
    }
    if (!rewrite) {
      // Packs the live records under their IDs; the keys go along in the new index.
      table->Rewrite(0, [](TBigTable&, void* opaque, int32_t id, int32_t position,
                           const uint8_t* data, int32_t length) {
        auto* event = static_cast<TUpdateFieldEvent*>(opaque);
        event->Writer->PutBytes(data, length);
        return event->NoteWritten(id, position);
      });
      EXPECT_EQ(table->GetRemovedCount(), 0);
      EXPECT_EQ(table->GetReplacedCount(), 0);
    }
  }
}

TEST_F(KeyedFile, AutomaticFlushWritesTheNewKeyBesideItsRecord) {
  struct Seam : TBigTable {
    using TBigTable::SetThresholdsForTesting;
  };
  struct Restore {
    ~Restore() { Seam::SetThresholdsForTesting(0, 0); }
  } restore;
  Seam::SetThresholdsForTesting(0, 4);
  {
    auto table = OpenKeyed(PathOf("k.bt"));
    ASSERT_EQ(table->AddKeyedData("k", "more than four bytes"), 1);
    // Flushed inside AddData: nothing is left for the destructor to write.
    EXPECT_EQ(table->GetPendingCount(), 0);
    EXPECT_FALSE(table->IsDirty());
  }
  auto table = OpenKeyed(PathOf("k.bt"));
  EXPECT_EQ(Read(*table, table->IDOfKey("k")), "more than four bytes");
}

// A keyed table of two live records (IDs 1 and 2, keys "a" and "b") whose section is written by
// section instead.
struct TamperCase {
  const char* what;
  std::function<void(TFileBufferWriter&)> section;
};

TEST_F(KeyedFile, SectionsThatDisagreeWithTheRecordsAreRefused) {
  const std::vector<RawText> keys{"a", "b", "c"};
  const std::vector<TamperCase> cases{
      {"three keys for two records",
       [&](TFileBufferWriter& w) {
         w.WriteVarUInt32Array(TIntegerDynArray{1, 2, 3}, 3, akVarUInt32);
         w.PutStringList(keys, 3);
       }},
      {"one key for two records",
       [&](TFileBufferWriter& w) {
         w.WriteVarUInt32Array(TIntegerDynArray{1}, 1, akVarUInt32);
         w.PutStringList(keys, 1);
       }},
      {"fewer strings than IDs",
       [&](TFileBufferWriter& w) {
         w.WriteVarUInt32Array(TIntegerDynArray{1, 2}, 2, akVarUInt32);
         w.PutStringList(keys, 1);
       }},
      {"keys out of order",
       [&](TFileBufferWriter& w) {
         w.WriteVarUInt32Array(TIntegerDynArray{2, 1}, 2, akVarUInt32);
         w.PutStringList(std::vector<RawText>{"b", "a"}, 2);
       }},
      {"a repeated key",
       [&](TFileBufferWriter& w) {
         w.WriteVarUInt32Array(TIntegerDynArray{1, 2}, 2, akVarUInt32);
         w.PutStringList(std::vector<RawText>{"a", "a"}, 2);
       }},
      {"an ID of no live record",
       [&](TFileBufferWriter& w) {
         w.WriteVarUInt32Array(TIntegerDynArray{1, 7}, 2, akVarUInt32);
         w.PutStringList(keys, 2);
       }},
      {"one record under two keys",
       [&](TFileBufferWriter& w) {
         w.WriteVarUInt32Array(TIntegerDynArray{2, 2}, 2, akVarUInt32);
         w.PutStringList(keys, 2);
       }},
  };
  int number = 0;
  for (const TamperCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathOf("t" + std::to_string(number++) + ".bt");
    {
      auto table = TBigTable::Create<TTamperedKeys>(path, 2);
      ASSERT_EQ(table->AddKeyedData("a", "1"), 1);
      ASSERT_EQ(table->AddKeyedData("b", "2"), 2);
      table->writeSection = c.section;
    }
    const Bytes before = ReadBytes(path);
    EXPECT_EQ(OpenError(path), kInvalidContent);
    EXPECT_EQ(ReadBytes(path), before);  // left as it was
  }
}

TEST_F(KeyedFile, KeysOfARecordlessFileAreRefused) {
  {
    auto table = TBigTable::Create<TTamperedKeys>(PathOf("k.bt"), 2);
    table->AddKeyedData("a", "1");
    ASSERT_TRUE(table->Delete(1));
    table->writeSection = [](TFileBufferWriter& w) {
      w.WriteVarUInt32Array(TIntegerDynArray{1}, 1, akVarUInt32);
      w.PutStringList(std::vector<RawText>{"a"}, 1);
    };
  }
  EXPECT_EQ(OpenError(PathOf("k.bt")), kInvalidContent);
}

TEST_F(KeyedFile, TruncatedSectionIsInvalidContent) {
  {
    auto table = TBigTable::Create<TTamperedKeys>(PathOf("k.bt"), 2);
    table->AddKeyedData("a", "1");
    // The IDs, then a string list whose chunk claims more bytes than the index holds.
    table->writeSection = [](TFileBufferWriter& w) {
      w.WriteVarUInt32Array(TIntegerDynArray{1}, 1, akVarUInt32);
      w.PutBytes(Hex("01 00 FF000000 61").data(), 7);
    };
  }
  EXPECT_EQ(OpenError(PathOf("k.bt")), kInvalidContent);
}

}  // namespace
}  // namespace apprepo::testing
