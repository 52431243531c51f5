// A flush whose new end is shorter than the old one by d bytes, stopped between its write and its
// cut, leaves the file at its old length: its last 8 bytes are the new trailer's last 8 - d bytes
// followed by the old trailer's last d. For d = 6 or 7 these read as a trailer of the table's own
// class with a length inside the file, and recovery took the file for another table's: the
// journal was retired, the file left torn, and every later open read its index at a wrong offset.
// Each difference from 1 to 16 bytes, shorter and longer, at each point of the flush, on a small
// register and on one past the 42,405 bytes that d = 6 reads as a length.
#include <gtest/gtest.h>

#include <map>

#include "bigtable/CrashAt.h"
#include "bigtable/Journal.h"
#include "bigtable/TableTestUtil.h"

namespace apprepo::testing {
namespace {

// One change: the first `deletions` replaced records deleted, and `additions` records of `added`
// bytes each added.
struct Change {
  int deletions = 0;
  int additions = 0;
  int added = 0;
};

void Apply(TBigTable& table, const Change& change) {
  for (int i = 0; i < change.deletions; ++i) table.Delete(1 + 2 * i);
  for (int i = 0; i < change.additions; ++i) table.AddData(std::string(static_cast<size_t>(change.added), 'n'));
}

// Where the flush stops, and the state recovery must bring back.
struct Point {
  const char* what;
  faults::FileOp op;
  bool journal;     // the operation is the journal's (else the table's)
  bool crash;       // the process dies there; else only that operation fails, once
  enum { Old, New, NewWhenLonger } expect;  // a longer new end is whole before the cut
};

constexpr Point kPoints[] = {
    {"stopped after the write, before the cut", faults::FileOp::Truncate, false, true, Point::NewWhenLonger},
    {"stopped after the cut, before the push", faults::FileOp::Push, false, true, Point::New},
    {"stopped after the push, before the invalidation", faults::FileOp::Write, true, true, Point::New},
    {"the cut failing", faults::FileOp::Truncate, false, false, Point::Old},
};

class FlushStoppedBeforeItsCut : public TableTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    if (!faults::Available()) GTEST_SKIP() << "built without the file fault seam";
    path_ = PathOf("t.bt");
    reference_ = PathOf("reference.bt");
    // Records of about recordBytes each, every odd one replaced, so that deletions shorten the
    // index; their lengths vary, so that one more end costs the index a few bytes.
    const int recordBytes = GetParam();
    auto table = OpenTable(path_);
    for (int i = 1; i <= 100; ++i) {
      table->AddData(std::string(static_cast<size_t>(recordBytes + i * 7 % 13), static_cast<char>('a' + i % 26)));
    }
    table->FlushToFile(true, false);
    for (int i = 1; i <= 100; i += 2) table->ReplaceData(i, std::string(static_cast<size_t>(recordBytes), 'R'));
    table->FlushToFile(true, false);
    table.reset();
    old_ = ReadBytes(path_);
  }

  // The file after the change when nothing stops it.
  Bytes Changed(const Change& change) {
    WriteBytes(reference_, old_);
    auto table = OpenTable(reference_);
    Apply(*table, change);
    table->FlushToFile(true, false);
    table.reset();
    return ReadBytes(reference_);
  }

  // A change for each length difference from -16 to 16 but 0, found among deletions and
  // additions of the fixture.
  std::map<int64_t, std::pair<Change, Bytes>> ChangesByDifference() {
    std::map<int64_t, std::pair<Change, Bytes>> found;
    for (int additions = 0; additions <= 1 && found.size() < 32; ++additions) {
      for (int deletions = 0; deletions <= 50 && found.size() < 32; ++deletions) {
        for (int added = 0; added <= (additions == 0 ? 0 : 16) && found.size() < 32; ++added) {
          const Change change{deletions, additions, added};
          Bytes bytes = Changed(change);
          const int64_t difference = static_cast<int64_t>(bytes.size()) - static_cast<int64_t>(old_.size());
          if (difference != 0 && difference >= -16 && difference <= 16 && !found.contains(difference)) {
            found.emplace(difference, std::make_pair(change, std::move(bytes)));
          }
        }
      }
    }
    return found;
  }

  void StopFlush(const Change& change, const Point& point) {
    const std::string journal = JournalPathOf(path_);
    const std::string& file = point.journal ? journal : path_;
    auto trigger = [&](const faults::Operation& o) {
      // The journal's invalidation is its second write; its record, the first.
      if (!Is(o, point.op, file)) return false;
      return !point.journal || ++journalWrites_ == 2;
    };
    journalWrites_ = 0;
    auto table = OpenTable(path_);
    ASSERT_TRUE(table->IsOpen());
    Apply(*table, change);
    if (point.crash) {
      CrashAt crash(trigger);
      EXPECT_ANY_THROW(table->FlushToFile(true, false));
      table.reset();
    } else {
      bool failed = false;
      SetFailingFileOps([&](faults::FileOp op, const std::string& path) {
        if (failed || op != point.op || path != file) return false;
        return failed = true;
      });
      EXPECT_ANY_THROW(table->FlushToFile(true, false));
      SetFailingFileOps(nullptr);
      table.reset();
    }
  }

  std::string path_, reference_;
  Bytes old_;
  int journalWrites_ = 0;
};

TEST_P(FlushStoppedBeforeItsCut, EveryLengthDifferenceComesBackWholeAtEveryPoint) {
  const auto changes = ChangesByDifference();
  std::string made;
  for (const auto& entry : changes) made += " " + std::to_string(entry.first);
  ASSERT_EQ(changes.size(), 32u) << "the fixture makes only these differences:" << made;
  for (const auto& [difference, changed] : changes) {
    for (const Point& point : kPoints) {
      SCOPED_TRACE(::testing::Message() << "new end " << difference << " bytes longer, " << point.what);
      WriteBytes(path_, old_);
      StopFlush(changed.first, point);
      auto table = OpenTable(path_);
      ASSERT_TRUE(table->IsOpen()) << "refused instead of recovered";
      table.reset();
      const bool keepsNew = point.expect == Point::New || (point.expect == Point::NewWhenLonger && difference > 0);
      EXPECT_EQ(ReadBytes(path_) == changed.second, keepsNew);
      if (!keepsNew) {
        EXPECT_EQ(ReadBytes(path_), old_);
      }
      EXPECT_EQ(ProbeJournal(path_), JournalState::None);
    }
  }
}

// 100 records of 40 bytes make a file of about 5 KB, of 600 bytes one of about 60 KB.
INSTANTIATE_TEST_SUITE_P(SmallAndLarge, FlushStoppedBeforeItsCut, ::testing::Values(40, 600));

}  // namespace
}  // namespace apprepo::testing
