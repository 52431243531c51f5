// The index a process keeps between openings: taken again only for exactly the index bytes it
// was decoded from, and then the same state that reading the file gives, after every kind of
// change; a file changed behind the process's back is read again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apprepo/repo_test_util.h"
#include "bigtable/DecodedIndexCache.h"
#include "buffers/StoreException.h"
#include "platform/Platform.h"
#include "schema/Variant.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace apprepo::testing {
namespace {

constexpr uint32_t kReadingMode = 0x40;

std::vector<int32_t> Counted(const TIntegerDynArray& values, int32_t count) {
  return {values.begin(), values.begin() + count};
}

// Everything an opening gives a table, and what a caller reads through it.
std::vector<std::string> StateOf(TAppRepoTable& repo) {
  TBigTableRecord& table = repo.Table();
  std::vector<std::string> state;
  const auto add = [&](const std::string& what, const std::vector<int32_t>& values) {
    std::string line = what + ":";
    for (const int32_t value : values) line += " " + std::to_string(value);
    state.push_back(line);
  };
  add("counts", {table.GetStoredCount(), table.GetRemovedCount(), table.GetReplacedCount(), table.GetLastID(),
                 table.Uses64BitOffsets() ? 1 : 0});
  add("stored", Counted(table.GetStoredIDs(), table.GetStoredCount()));
  add("removed", Counted(table.GetRemovedIDs(), table.GetRemovedCount()));
  add("replaced", Counted(table.GetReplacedIDs(), table.GetReplacedCount()));
  add("copies", Counted(table.GetCopyIDs(), table.GetReplacedCount()));
  std::vector<int32_t> ends;
  for (int32_t position = 0; position < table.GetStoredCount(); ++position) {
    ends.push_back(static_cast<int32_t>(table.StoredEnd(position)));
  }
  add("ends", ends);
  const TTableSchema& schema = table.Schema();
  for (int32_t i = 0; i < schema.FieldCount(); ++i) {
    const TTableFieldProperties& field = *schema.FieldByIndex(i);
    add("field " + field.Name + " " + std::to_string(field.Kind) + " " + std::to_string(field.Options),
        Counted(field.OrderedIndex, field.OrderedCount));
  }
  state.push_back("table " + schema.TableName);
  const std::string list = repo.PIDList(';');
  state.push_back("list " + list);
  for (size_t start = 0, end; start < list.size(); start = end + 1) {
    end = list.find(';', start);
    const std::string pid = list.substr(start, end - start);
    const bool found = repo.FindBy("PID", Variant(pid));
    state.push_back(pid + (found ? " " + repo.GetVer() + " " + repo.GetExtValue("Color") : " missing"));
  }
  state.push_back(repo.FindBy("PID", Variant("never-registered")) ? "found the unregistered" : "");
  return state;
}

// The time of the file's last change as the system keeps it, read without the platform layer.
uint64_t SystemChangeTime(const std::string& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
#else
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return static_cast<uint64_t>(status.st_ctim.tv_sec) * 1000000000u + static_cast<uint64_t>(status.st_ctim.tv_nsec);
#endif
}

class KeptIndex : public RepoTest {
 protected:
  // The state of an opening that takes the kept index, which must have been taken.
  std::vector<std::string> KeptState() const {
    const uint64_t takes = KeptIndexTakes();
    auto repo = OpenRepo(kReadingMode);
    EXPECT_EQ(KeptIndexTakes(), takes + 1) << "the opening read the file again";
    return StateOf(*repo);
  }
  // The state of an opening that reads the file, as a fresh process would.
  std::vector<std::string> ReadState() const {
    DropDecodedIndexes();
    auto repo = OpenRepo(kReadingMode);
    return StateOf(*repo);
  }
  void Change(const std::function<void(TAppRepoTable&)>& change) const {
    auto repo = OpenRepo();
    change(*repo);
    repo->Flush(true);
  }
};

TEST_F(KeptIndex, EveryChangeLeavesTheStateThatReadingTheFileGives) {
  for (int n = 0; n < 40; ++n) Install("app" + std::to_string(n), "1.0");
  const auto find = [](TAppRepoTable& repo, const std::string& pid) {
    ASSERT_TRUE(repo.FindBy("PID", Variant(pid))) << pid;
  };
  const struct {
    const char* what;
    std::function<void(TAppRepoTable&)> change;
  } changes[] = {
      {"nothing", [](TAppRepoTable&) {}},
      {"a new application",
       [](TAppRepoTable& repo) {
         repo.NewRecord();
         repo.SetPID("new");
         repo.SetVer("1.0");
         repo.Post();
       }},
      {"a changed version",
       [&](TAppRepoTable& repo) {
         find(repo, "app7");
         repo.EditRecord();
         repo.SetVer("2.0");
         repo.Post();
       }},
      {"a removal",
       [&](TAppRepoTable& repo) {
         find(repo, "app3");
         repo.DeleteRecord(repo.CurrentID());
       }},
      {"the change of a new pending record and a removal in one",
       [&](TAppRepoTable& repo) {
         repo.NewRecord();
         repo.SetPID("gone");
         repo.Post();
         find(repo, "gone");
         repo.DeleteRecord(repo.CurrentID());
         find(repo, "app7");
         repo.EditRecord();
         repo.SetVer("3.0");
         repo.Post();
       }},
      {"a new extension field (a rewrite)",
       [&](TAppRepoTable& repo) {
         repo.AddExtField("Color");
         find(repo, "app9");
         repo.EditRecord();
         repo.SetExtValue("Color", "blue");
         repo.Post();
       }},
      {"a compaction", [](TAppRepoTable& repo) { repo.Table().Compact(); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    Change(change.change);
    const std::vector<std::string> kept = KeptState();
    EXPECT_EQ(kept, ReadState());
    // Kept again after a reading opening, and still the same.
    ReadState();
    EXPECT_EQ(KeptState(), kept);
  }
}

TEST_F(KeptIndex, AFileChangedBehindTheProcessIsReadAgain) {
  // Two registers of the same size, whose data and index differ by one byte.
  Install("app1", "1.0");
  Install("app2", "1.0");
  const std::vector<uint8_t> first = FileBytes();
  Change([](TAppRepoTable& repo) {
    ASSERT_TRUE(repo.FindBy("PID", Variant("app2")));
    repo.DeleteRecord(repo.CurrentID());
  });
  const std::vector<std::string> second = ReadState();
  const auto write = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  const uint64_t takes = KeptIndexTakes();
  write(first);  // in place: the same file, another index
  {
    auto repo = OpenRepo(kReadingMode);
    EXPECT_TRUE(repo->FindBy("PID", Variant("app2")));
  }
  EXPECT_EQ(KeptIndexTakes(), takes);
  EXPECT_NE(ReadState(), second);
}

// The index bytes say nothing of the records: an order seen before is not trusted once the file
// was written since, even where its index stayed byte for byte the same.
TEST_F(KeptIndex, AnOrderSeenBeforeIsSeenAgainAfterTheRecordsChangedInPlace) {
  for (int n = 0; n < 24; ++n) Install("app" + std::to_string(100 + n), "1.0");
  {
    auto repo = OpenRepo(kReadingMode);
    EXPECT_FALSE(repo->FindBy("PID", Variant("app999")));  // sees the order, which holds
  }
  std::vector<uint8_t> bytes = FileBytes();
  const std::string from = "app105", to = "app199";
  const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end());
  std::copy(to.begin(), to.end(), at);
  // Told by the system's own change time, not by the stamp under test, which would skip the test
  // when it lost its change time. A clock tick apart, as the system keeps the times.
  const uint64_t before = SystemChangeTime(path_);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  if (SystemChangeTime(path_) == before) GTEST_SKIP() << "the file system keeps change times too coarse to tell this write";
  const uint64_t takes = KeptIndexTakes();
  EXPECT_THROW(Install("app998", "1.0"), EStoreException);
  EXPECT_EQ(KeptIndexTakes(), takes + 1) << "the index was decoded again, which does not show the fault";
  EXPECT_EQ(FileBytes(), bytes);
}

TEST_F(KeptIndex, ThreadsOpeningAtOnceEachAnswerFromTheFile) {
  for (int n = 0; n < 200; ++n) Install("app" + std::to_string(n), "1.0");
  const std::vector<std::string> expected = ReadState();
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        auto repo = OpenRepo(kReadingMode);
        if (StateOf(*repo) != expected) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

}  // namespace
}  // namespace apprepo::testing
