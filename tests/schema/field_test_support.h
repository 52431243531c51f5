// Helpers of the field tests: hex byte strings and values held in buffers of their exact size,
// so that AddressSanitizer reports any read past a value's bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "schema/FieldProperties.h"

namespace apprepo::field_test {

// "03 61 62 63" -> the four bytes.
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
      bytes += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  return bytes;
}

// The bytes as "03 61 62 63", for failure messages.
inline std::string ToHex(std::string_view bytes) {
  std::string text;
  char buffer[4];
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, text.empty() ? "%02X" : " %02X", c);
    text += buffer;
  }
  return text;
}

// A copy of bytes in a heap block of exactly their size (one byte for an empty string, never read).
class ExactBytes {
 public:
  explicit ExactBytes(std::string_view bytes)
      : size_(bytes.size()), data_(std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size())) {
    for (size_t i = 0; i < bytes.size(); ++i) data_[i] = static_cast<uint8_t>(bytes[i]);
  }
  const uint8_t* data() const { return data_.get(); }
  const uint8_t* end() const { return data_.get() + size_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace apprepo::field_test
