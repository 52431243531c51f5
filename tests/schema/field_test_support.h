// Helpers of the field tests: hex byte strings and values held in buffers of their exact size,
// so that AddressSanitizer reports any read past a value's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "schema/FieldProperties.h"
#include "support/HexBytes.h"

namespace apprepo::field_test {

using test_support::Hex;
using test_support::ToHex;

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
