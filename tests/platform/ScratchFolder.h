// A fresh folder per test under APPREPO_TEST_TMP (or the system's temporary folder),
// removed again afterwards, so tests in parallel processes never share a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/Platform.h"

namespace apprepo::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("APPREPO_TEST_TMP");
    std::string root = base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path().string();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device random;
    path_ = root + "/platform-" + (test != nullptr ? test->name() : "scratch") + "-" +
            std::to_string(random()) + std::to_string(random());
    if (!CreateFolders(path_)) ADD_FAILURE() << "cannot create " << path_;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of a file in the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes bytes as the whole content of a new file; false when it could not.
inline bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  FileHandle file = CreateNewFile(path);
  if (!file.IsOpen()) return false;
  file.Write(bytes.data(), bytes.size());
  return true;
}

// The whole content of a file, or "<missing>" when it cannot be opened for reading.
inline std::string ReadWholeFile(const std::string& path) {
  FileHandle file = OpenExistingFile(path, false, FileShare::ReadWrite);
  if (!file.IsOpen()) return "<missing>";
  std::string bytes;
  char buffer[4096];
  for (int32_t count; (count = file.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, count);
  return bytes;
}

}  // namespace apprepo::testing
