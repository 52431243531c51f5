// Scratch files and byte helpers for the big table tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bigtable/BigTable.h"
#include "bigtable/TableFile.h"
#include "support/FailingFileOps.h"
#include "support/HexBytes.h"

namespace apprepo::testing {

using Bytes = std::vector<uint8_t>;

// A folder of its own for every test; removed afterwards.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("APPREPO_TEST_TMP");
    std::filesystem::path base = root != nullptr && *root != 0
                                     ? std::filesystem::path(root)
                                     : std::filesystem::temp_directory_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("bigtable-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    folder_ = base / (name + "-" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    SetFailingFileOps(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A path in the test's folder.
  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  static Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The first n bytes, or all when there are fewer.
  static Bytes Prefix(const Bytes& bytes, size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  static std::unique_ptr<TBigTable> OpenTable(const std::string& path, uint32_t mode = 2) {
    return TBigTable::Create<TBigTable>(path, mode);
  }

  // The data of a record as a string; "<none>" when there is none.
  static std::string Read(TBigTable& table, int32_t id) {
    std::string scratch;
    int32_t length = -1;
    const uint8_t* data = table.ReadData(id, scratch, &length);
    if (data == nullptr) return length == 0 ? "<none>" : "<bad length>";
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }

  static std::vector<int32_t> IDs(TBigTable& table, uint8_t order) {
    TIntegerDynArray ids;
    const int32_t count = table.ListIDs(ids, order);
    return std::vector<int32_t>(ids.begin(), ids.begin() + count);
  }
  static std::vector<int32_t> Counted(const TIntegerDynArray& values, int32_t count) {
    return std::vector<int32_t>(values.begin(), values.begin() + count);
  }

  std::filesystem::path folder_;
};

// prefix followed by the decimal n.
inline std::string Numbered(const char* prefix, int n) {
  std::string text(prefix);
  text.append(std::to_string(n));
  return text;
}

// "07 03 0D" -> the three bytes, for writing expected file contents.
inline Bytes Hex(const std::string& text) {
  const std::string bytes = test_support::Hex(text);
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace apprepo::testing
