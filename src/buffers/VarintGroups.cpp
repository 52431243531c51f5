// The group decoder's table, made by the compiler, and the processor check.
#include "buffers/VarintGroups.h"

namespace apprepo {

namespace {

constexpr int kMaxGroupVarintBytes = 3;
constexpr uint8_t kZeroByte = 0x80;  // a shuffle index that makes a zero byte

// Shape s has lengths s % 3 + 1, s / 3 % 3 + 1, s / 9 % 3 + 1, s / 27 + 1 for its four values.
constexpr TVarintGroupTable MakeVarintGroupTable() {
  TVarintGroupTable table{};
  for (int shape = 0; shape < kGroupShapes; ++shape) {
    int from = 0;
    for (int value = 0, rest = shape; value < kGroupValues; ++value, rest /= 3) {
      const int length = rest % 3 + 1;
      for (int byte = 0; byte < 4; ++byte) {
        table.shuffle[shape][value * 4 + byte] = byte < length ? static_cast<uint8_t>(from + byte) : kZeroByte;
      }
      from += length;
    }
  }
  for (int stops = 0; stops < (1 << kGroupWindowBits); ++stops) {
    int from = 0, shape = 0, weight = 1;
    bool found = true;
    for (int value = 0; value < kGroupValues && found; ++value, weight *= 3) {
      int last = from;
      while (last < kGroupWindowBits && (stops >> last & 1) == 0) ++last;
      const int length = last - from + 1;
      found = last < kGroupWindowBits && length <= kMaxGroupVarintBytes;
      shape += (length - 1) * weight;
      from = last + 1;
    }
    table.group[stops] = found ? static_cast<uint16_t>(shape | from << 8) : kNoGroup;
  }
  return table;
}

}  // namespace

constinit const TVarintGroupTable kVarintGroupTable = MakeVarintGroupTable();

bool VarintGroupsAvailable() {
#if APPREPO_VARINT_GROUPS
  static const bool available = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("bmi");
  return available;
#else
  return false;
#endif
}

}  // namespace apprepo
