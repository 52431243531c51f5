// Helpers for the binary-buffer tests: hex byte strings, writers over memory, scratch files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "buffers/FileBufferReader.h"
#include "buffers/FileBufferWriter.h"
#include "buffers/StoreException.h"
#include "buffers/Streams.h"
#include "support/HexBytes.h"

namespace apprepo::test {

using test_support::Hex;
using test_support::ToHex;

// What a writer with the given buffer size produces, flushed.
inline std::string Written(const std::function<void(TFileBufferWriter&)>& write,
                           int32_t capacity = TFileBufferWriter::kMaxCapacity) {
  TStringStream stream;
  TFileBufferWriter writer(stream, capacity);
  write(writer);
  writer.FlushBuffer();
  return stream.Bytes();
}

// A reader over bytes that the caller keeps alive. Its arrays hold at most as many entries as
// there are bytes (as in a file), or maxArrayEntries when that is given.
inline void AttachTo(TFileBufferReader& reader, const std::string& bytes, int64_t maxArrayEntries = -1) {
  reader.AttachBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                     maxArrayEntries);
}

// The read raises the reader's invalid content.
inline void ExpectInvalidContent(const std::function<void()>& read) {
  try {
    read();
    FAIL() << "no error";
  } catch (const EStoreException& error) {
    EXPECT_STREQ(error.what(), "TFileBufferReader: invalid content");
  }
}

// A fresh path in the test scratch folder; name should be unique to the test.
inline std::string ScratchPath(const std::string& name) {
  std::filesystem::path folder;
  if (const char* configured = std::getenv("APPREPO_TEST_TMP"); configured != nullptr && *configured != 0) {
    folder = configured;
  } else {
    folder = std::filesystem::temp_directory_path() / "apprepo-tests";
  }
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / ("buffers_" + name);
  std::filesystem::remove(path);
  return path.string();
}

// Removes the file when the test ends.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) : path_(ScratchPath(name)) {}
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace apprepo::test
