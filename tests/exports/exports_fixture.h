// What the tests of the exported functions share: a repository of their own, UTF-8 wrappers
// around the ten calls, and a gate clock that only counts.
//
// The repository is the real one, at GetRepositoryPath. Under posix every test points the platform's
// drive C: at a fresh folder (VNAPPREPO_PREFIX); on Windows it is the machine's (or Wine prefix's)
// C:\Varnolt\Common\AppRepo.info, which each test removes before and after it runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "VNAppRepo.h"
#include "apprepo/ChangeLog.h"
#include "exports/AccessGate.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo::exports_test {

using WString = std::basic_string<WCHAR>;

// UTF-8 to the library's UTF-16.
inline WString W(std::string_view utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return WString(wide.begin(), wide.end());
}

// The library's UTF-16 (up to its terminator) to UTF-8.
inline std::string Utf8(const WCHAR* text) {
  std::u16string wide;
  for (; *text != 0; ++text) wide.push_back(static_cast<char16_t>(*text));
  return Utf16ToUtf8(wide);
}

// What an output buffer holds before a call; a buffer still holding it was not written.
inline constexpr const char* kUntouched = "untouched";
// Room of each output buffer in UTF-16 characters.
inline constexpr size_t kBufferCharacters = 4096;

// A caller's output buffer and the variable that points at it.
class OutBuffer {
 public:
  explicit OutBuffer(std::string_view preset = kUntouched) : storage_(kBufferCharacters, WCHAR{0}) {
    Set(preset);
  }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  void Set(std::string_view utf8) {
    const WString text = W(utf8);
    std::copy(text.begin(), text.end(), storage_.begin());
    storage_[text.size()] = 0;
  }
  WCHAR** Address() { return &pointer_; }
  std::string Text() const { return Utf8(storage_.data()); }
  bool Untouched() const { return Text() == kUntouched; }
  // The library never changes the caller's variable.
  bool VariableKept() const { return pointer_ == storage_.data(); }

 private:
  std::vector<WCHAR> storage_;
  WCHAR* pointer_ = storage_.data();
};

// Counts the waits instead of sleeping; onSleep runs after each one with the total so far.
class CountingClock final : public GateClock {
 public:
  void Sleep(uint32_t milliseconds) override {
    ++waits;
    total += milliseconds;
    if (onSleep) onSleep(total);
  }

  int waits = 0;
  uint32_t total = 0;
  std::function<void(uint32_t)> onSleep;
};

// The waits of a call that spends the whole budget: 1, 2, 4, 8, 16, 32 ms, 78 of 50 ms, 37 ms.
inline constexpr int kWaitsInWholeBudget = 85;

// UTF-8 wrappers around the exports.
inline int32_t Install(std::string_view pid, std::string_view version, std::string_view path,
                       std::string_view info = {}) {
  const WString p = W(pid), v = W(version), a = W(path), i = W(info);
  const WCHAR* infoPointer = i.c_str();
  return InstallAppToRepo(p.c_str(), v.c_str(), a.c_str(), &infoPointer);
}
inline int32_t Update(std::string_view pid, std::string_view version, std::string_view path) {
  const WString p = W(pid), v = W(version), a = W(path);
  return UpdateAppRepo(p.c_str(), v.c_str(), a.c_str());
}
inline int32_t Remove(std::string_view pid) { return DeleteAppRepo(W(pid).c_str()); }
inline int32_t SetExt(std::string_view pid, std::string_view name, std::string_view value) {
  return SetAppRepoExt(W(pid).c_str(), W(name).c_str(), W(value).c_str());
}
inline int32_t ClearExt(std::string_view pid, std::string_view name) {
  return DeleteAppRepoExt(W(pid).c_str(), W(name).c_str());
}

struct QueryAnswer {
  int32_t result = 0;
  std::string version, path, info;
  bool untouched = false;  // all three buffers kept their preset
};
inline QueryAnswer Query(std::string_view pid, std::string_view infoTemplate = {}) {
  OutBuffer version, path, info(infoTemplate);
  QueryAnswer answer;
  answer.result = QueryAppRepo(W(pid).c_str(), version.Address(), path.Address(), info.Address());
  answer.version = version.Text();
  answer.path = path.Text();
  answer.info = info.Text();
  answer.untouched = version.Untouched() && path.Untouched() && info.Text() == infoTemplate;
  return answer;
}

struct TextAnswer {
  int32_t result = 0;
  std::string text;
};
inline TextAnswer PIDList() {
  OutBuffer list;
  const int32_t result = GetAppRepoPIDList(list.Address());
  return {result, list.Text()};
}
inline TextAnswer GetExt(std::string_view pid, std::string_view name) {
  OutBuffer value;
  const int32_t result = GetAppRepoExt(W(pid).c_str(), W(name).c_str(), value.Address());
  return {result, value.Text()};
}
struct ExtAtAnswer {
  int32_t result = 0;
  std::string name, value;
};
inline ExtAtAnswer GetExtAt(std::string_view pid, int32_t index) {
  OutBuffer name, value;
  const int32_t result = GetAppRepoExtA(W(pid).c_str(), index, name.Address(), value.Address());
  return {result, name.Text(), value.Text()};
}
struct CountAnswer {
  int32_t result = 0;
  int32_t count = 0;
};
inline CountAnswer ExtCount(std::string_view pid) {
  CountAnswer answer{0, -7};
  answer.result = GetAppRepoExtCount(W(pid).c_str(), &answer.count);
  return answer;
}

// A repository of the test's own: an empty folder C:\Varnolt\Common and no file in it.
class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("APPREPO_TEST_TMP");
    const std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp)
                                                                       : std::filesystem::temp_directory_path();
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    prefix_ = base / ("exports_" + test + "_" + std::to_string(std::random_device()()));
    PointDriveCAt(prefix_.string());
    path_ = GetRepositoryPath();
    host_ = HostPath(path_);
    folder_ = path_.substr(0, path_.rfind('\\'));
    ASSERT_TRUE(CreateFolders(folder_)) << HostPath(folder_);
    RemoveRepository();
  }
  void TearDown() override {
    RemoveRepository();
    std::error_code ignored;
    std::filesystem::remove_all(prefix_, ignored);
  }

  // Deletes the repository file, any leftover of a rewrite, and its change log.
  void RemoveRepository() {
    DeleteFileAt(path_);
    DeleteFileAt(path_ + ".~new");
    DeleteFileAt(path_ + ".~old");
    DeleteFileAt(ChangeLogPath(path_));
    DeleteFileAt(ChangeLogPath(path_) + kChangeLogOlderSuffix);
  }

  // The repository file's bytes; empty when there is none.
  std::string FileBytes() const {
    std::ifstream in(std::filesystem::path(host_), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteFileBytes(const std::string& bytes) const {
    std::ofstream out(std::filesystem::path(host_), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::string path_;    // the repository path, Windows form
  std::string host_;    // the file it is on this system
  std::string folder_;  // its folder, Windows form

 private:
  // Drive C: of the posix platform lives below VNAPPREPO_PREFIX; Windows ignores the variable.
  static void PointDriveCAt(const std::string& prefix) {
    // putenv keeps the text itself, so every text stays alive for the life of the process.
    static std::list<std::string> entries;
    entries.push_back("VNAPPREPO_PREFIX=" + prefix);
    putenv(entries.back().data());
  }

  std::filesystem::path prefix_;
};

}  // namespace apprepo::exports_test
