// Helpers for the binary-buffer tests: hex byte strings, writers over memory, scratch files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "buffers/FileBufferReader.h"
#include "buffers/FileBufferWriter.h"
#include "buffers/Streams.h"

namespace apprepo::test {

// "07 03 0D" -> the three bytes.
inline std::string Hex(std::string_view text) {
  std::string bytes;
  int high = -1;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

// The bytes as "07 03 0D", for failure messages.
inline std::string ToHex(std::string_view bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text.push_back(' ');
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// What a writer with the given buffer size produces, flushed.
inline std::string Written(const std::function<void(TFileBufferWriter&)>& write,
                           int32_t capacity = TFileBufferWriter::kMaxCapacity) {
  TStringStream stream;
  TFileBufferWriter writer(stream, capacity);
  write(writer);
  writer.FlushBuffer();
  return stream.Bytes();
}

// A reader over bytes that the caller keeps alive.
inline void AttachTo(TFileBufferReader& reader, const std::string& bytes) {
  reader.AttachBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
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
