/*
 * Copies the register folder's regular files into memory byte for byte and writes them back, so a
 * test can return to a known state.
 */
#include "RegisterFixture.h"

#include <fstream>
#include <iterator>

namespace apprepo::faulttest {

FolderFiles RegisterTest::SaveFolder() const {
  FolderFiles files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(HostFolder(), ignored)) {
    if (!entry.is_regular_file(ignored)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

void RegisterTest::RestoreFolder(const FolderFiles& files) const {
  // Clearing first removes files created since the save, such as a leftover journal, which
  // overwriting alone would keep.
  ClearFolder();
  for (const auto& [name, bytes] : files) {
    std::ofstream out(HostFolder() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace apprepo::faulttest
