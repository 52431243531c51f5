// One bit flipped in a register's index made the library answer from what it read: a removed ID
// that named another stored record listed the removed application again (and let a second one
// with its PID in, one of which could never be removed), and a damaged end offset or index entry
// made a registered application read as not registered, after which a change wrote onto the
// damaged file. The engine never compared the PID index with the live records, nor the data
// area with the index start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "apprepo/repo_test_util.h"
#include "buffers/ChunkCodec.h"
#include "buffers/StoreException.h"
#include "schema/Variant.h"

namespace apprepo::testing {
namespace {

constexpr uint32_t kReadingMode = 0x40;  // as the reading calls open the register
constexpr int kApps = 24;

std::string PidOf(int n) { return "app" + std::to_string(n); }

class DamagedIndex : public RepoTest {
 protected:
  void WriteFile(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Registers kApps applications, removes three and changes two (their data then lies in copies):
  // every list of the index holds entries. Answers the PIDs left registered.
  std::set<std::string> MakeRegister() const {
    for (int n = 1; n <= kApps; ++n) Install(PidOf(n), "1.0");
    for (const int n : {4, 11, 19}) {
      auto repo = OpenRepo();
      EXPECT_TRUE(repo->FindBy("PID", Variant(PidOf(n))));
      repo->DeleteRecord(repo->CurrentID());
      repo->Flush(true);
    }
    for (const int n : {7, 15}) {
      auto repo = OpenRepo();
      EXPECT_TRUE(repo->FindBy("PID", Variant(PidOf(n))));
      repo->EditRecord();
      repo->SetVer("2.0");
      repo->Post();
      repo->Flush(true);
    }
    std::set<std::string> registered;
    for (int n = 1; n <= kApps; ++n) {
      if (n != 4 && n != 11 && n != 19) registered.insert(PidOf(n));
    }
    return registered;
  }

  // What a reading call finds: false when it refuses the file; otherwise every PID it lists goes
  // to listed and every registered one it cannot find to missing.
  bool ReadingCall(const std::set<std::string>& registered, std::set<std::string>& listed,
                   std::vector<std::string>& missing) const {
    try {
      auto repo = OpenRepo(kReadingMode);
      if (!repo->Table().IsOpen()) return false;
      const std::string list = repo->PIDList(';');
      for (size_t start = 0, end; start < list.size(); start = end + 1) {
        end = list.find(';', start);
        listed.insert(list.substr(start, end - start));
      }
      for (const std::string& pid : registered) {
        if (!repo->FindBy("PID", Variant(pid)) || repo->GetPID() != pid) missing.push_back(pid);
      }
      return true;
    } catch (const EStoreException&) {
      return false;
    }
  }
};

TEST_F(DamagedIndex, RemovedIDNamingAnotherRecordIsRefused) {
  for (int n = 1; n <= 5; ++n) Install(PidOf(n), "1.0");
  {
    auto repo = OpenRepo();
    ASSERT_TRUE(repo->FindBy("PID", Variant("app4")));
    repo->DeleteRecord(repo->CurrentID());
    repo->Flush(true);
  }
  // RemovedIDs: one sorted-token entry, the chunk holding the first value only.
  std::vector<uint8_t> bytes = FileBytes();
  const std::vector<uint8_t> removed = {0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
  const int64_t indexStart = static_cast<int64_t>(bytes.size()) - LoadLE32(&bytes[bytes.size() - 8]);
  const auto at = std::search(bytes.begin() + indexStart, bytes.end(), removed.begin(), removed.end());
  ASSERT_NE(at, bytes.end());
  at[6] = 0x05;  // removed 4 becomes 5, which is stored too
  WriteFile(bytes);

  std::set<std::string> listed;
  std::vector<std::string> missing;
  EXPECT_FALSE(ReadingCall({"app1", "app2", "app3", "app5"}, listed, missing));
  // A changing call refuses it as well, and the file stays as it was.
  EXPECT_THROW(Install("app4", "1.0"), EStoreException);
  EXPECT_EQ(FileBytes(), bytes);
}

TEST_F(DamagedIndex, NoFlippedBitMakesARegisteredApplicationMissing) {
  const std::set<std::string> registered = MakeRegister();
  const std::vector<uint8_t> sound = FileBytes();
  const size_t indexStart = sound.size() - LoadLE32(&sound[sound.size() - 8]);
  // The name and kind of the field PID: a flip there makes another field of it, which reads as
  // another register rather than a damaged index.
  const std::vector<uint8_t> pidField = {0x03, 'P', 'I', 'D', 0x0D};
  const auto pidAt = std::search(sound.begin() + static_cast<std::ptrdiff_t>(indexStart), sound.end(),
                                 pidField.begin(), pidField.end());
  ASSERT_NE(pidAt, sound.end());
  const auto pidName = static_cast<size_t>(pidAt - sound.begin()) + 1;
  int refused = 0;
  for (size_t offset = indexStart; offset < sound.size(); ++offset) {
    if (offset >= pidName && offset < pidName + 4) continue;
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> bytes = sound;
      bytes[offset] = static_cast<uint8_t>(bytes[offset] ^ (1u << bit));
      WriteFile(bytes);
      std::set<std::string> listed;
      std::vector<std::string> missing;
      if (!ReadingCall(registered, listed, missing)) {
        ++refused;
        continue;
      }
      // Answered: then from a sound index, holding every registered application and nothing more.
      EXPECT_EQ(listed, registered) << "byte " << offset << " bit " << bit;
      EXPECT_TRUE(missing.empty()) << "byte " << offset << " bit " << bit << ": " << missing.size()
                                   << " registered PIDs not found";
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace apprepo::testing
