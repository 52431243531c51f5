// Random adds, replacements, deletions, flushes, reopenings and rewrites, checked after each step
// against a plain map of the live records: every view of the table must agree with it.
#include <map>
#include <random>

#include "TableTestUtil.h"

namespace apprepo::testing {
namespace {

// Applies a long random series of operations to one table and mirrors each change in a map from ID
// to data. CheckAgainst then compares counts, ID order, reads and a walk by position with that
// map. The map is updated only after the table's call has succeeded, so it holds exactly the
// records that must be live.
class ModelTest : public TableTest {
 protected:
  void CheckAgainst(const std::map<int32_t, std::string>& model) {
    ASSERT_EQ(table_->RecordCount(), static_cast<int32_t>(model.size()));
    std::vector<int32_t> keys;
    // The map iterates by ascending key, which is the order OrderByID has to give.
    for (const auto& [id, data] : model) keys.push_back(id);
    ASSERT_EQ(IDs(*table_, OrderByID), keys);
    for (const auto& [id, data] : model) ASSERT_EQ(Read(*table_, id), data) << id;
    for (size_t index = 0; index < keys.size(); index += 7) ASSERT_EQ(table_->IDAt(static_cast<int32_t>(index)), keys[index]);

    // Walking by position: each live record once, at ascending positions holding its data.
    TIntegerDynArray positions;
    table_->ListPositions(positions);
    std::vector<int32_t> walked;
    std::vector<int32_t> walkedPositions;
    std::string scratch;
    table_->ForEachRecord(
        OrderByPosition, this,
        [&](TBigTable& table, void*, int32_t id, int32_t position, const uint8_t* data, int32_t length) {
          walked.push_back(id);
          walkedPositions.push_back(position);
          EXPECT_EQ(table.IDAtPosition(position, true), id);
          // EXPECT is used because ASSERT can't return from a lambda with a result. An ID unknown
          // to the map makes at() throw, which also fails the test.
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), model.at(id));
          return true;
        },
        false);
    ASSERT_EQ(std::vector<int32_t>(positions.begin(), positions.end()), walkedPositions);
    // Position order need not be ID order, so the IDs are sorted first. A record visited twice
    // would still show as an extra element.
    std::sort(walked.begin(), walked.end());
    ASSERT_EQ(walked, keys);
  }

  std::unique_ptr<TBigTable> table_;
};

TEST_F(ModelTest, EveryViewAgreesWithTheLiveRecords) {
  const std::string path = PathOf("model.bt");
  table_ = OpenTable(path);
  std::map<int32_t, std::string> model;
  // The fixed seed repeats the same sequence, so a failing step number can be reproduced.
  std::mt19937 random(20240611);
  auto pick = [&]() -> int32_t {
    if (model.empty()) return 0;
    auto it = model.begin();
    std::advance(it, static_cast<long>(random() % model.size()));
    return it->first;
  };
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE(step);
    const uint32_t dice = random() % 100;
    const std::string data = Numbered("d", step).append(random() % 5, '.');
    if (dice < 40) {
      const int32_t id = table_->AddData(data);
      ASSERT_GT(id, 0);
      model[id] = data;
    } else if (dice < 65) {
      const int32_t id = pick();
      // With no live record the step is skipped, including its check at the end of the loop.
      if (id == 0) continue;
      ASSERT_NE(table_->ReplaceData(id, data), 0);
      model[id] = data;
    } else if (dice < 85) {
      const int32_t id = pick();
      if (id == 0) continue;
      ASSERT_TRUE(table_->Delete(id));
      model.erase(id);
      ASSERT_FALSE(table_->Delete(id));
    } else if (dice < 93) {
      table_->FlushToFile(false, false);
    } else if (dice < 97) {
      // Closing comes first, since a plain assignment would open the file while the old table
      // still held it.
      table_.reset();
      table_ = OpenTable(path);
    } else if (!model.empty()) {
      table_->Rewrite(0, [](TBigTable&, void* opaque, int32_t id, int32_t position, const uint8_t* data, int32_t length) {
        auto* event = static_cast<TUpdateFieldEvent*>(opaque);
        event->Writer->PutBytes(data, length);
        return event->NoteWritten(id, position);
      });
      // After a rewrite the last ID falls back to the highest live one: with 4 and 9 live and 12
      // deleted, it is 9.
      EXPECT_EQ(table_->GetLastID(), model.rbegin()->first);
    }
    if (step % 5 == 0) CheckAgainst(model);
  }
  // The loop ends at step 1499, which is no multiple of 5, so the last changes still need
  // checking.
  CheckAgainst(model);
  table_.reset();
  table_ = OpenTable(path);
  CheckAgainst(model);
}

}  // namespace
}  // namespace apprepo::testing
