// The group decoder of 32-bit varint chunks against the plain one, on the processor's own
// instructions: for the same bytes and count, the same values, items, end position and refusal,
// with both sinks it stores from vector registers. The input's first two bytes give the count;
// the bytes sit in a buffer of exactly their length, so a read past the end shows. Nothing runs
// where the processor has no group decoder.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "buffers/ChunkCodec.h"
#include "buffers/IntArrayKind.h"
#include "buffers/StoreException.h"
#include "buffers/VarintGroups.h"

namespace {

using namespace apprepo;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Decoded {
  std::vector<int32_t> values;
  int32_t items = 0;
  ptrdiff_t consumed = 0;
  uint32_t sum = 0;
  bool refused = false;
  bool operator==(const Decoded&) const = default;
};

template <class Sink, class Make>
Decoded Decode(const std::vector<uint8_t>& bytes, int32_t count, bool groups, Make make) {
  Decoded decoded;
  std::vector<int32_t> out(static_cast<size_t>(count), 0x5A5A5A5A);
  Sink put = make(out.data());
  const uint8_t* cursor = bytes.data();
  const uint8_t* const end = bytes.data() + bytes.size();
  int32_t item = 0;
  try {
#if APPREPO_VARINT_GROUPS
    if (groups) item = DecodeVarUInt32Groups(cursor, end, item, count, put);
#else
    (void)groups;
#endif
    item = DecodeVarUInt32ChunkPlain(cursor, end, item, count, put);
  } catch (const EStoreException&) {
    decoded.refused = true;
    return decoded;
  }
  decoded.values.assign(out.begin(), out.begin() + item);
  decoded.items = item;
  decoded.consumed = cursor - bytes.data();
  if constexpr (std::is_same_v<Sink, TPutSteps>) decoded.sum = put.value;
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || !VarintGroupsAvailable()) return 0;
  const int32_t count = static_cast<int32_t>(data[0] | (data[1] & 0x0F) << 8);
  const std::vector<uint8_t> bytes(data + 2, data + size);
  const auto values = [](int32_t* out) { return TPutValues{out}; };
  const auto steps = [](int32_t* out) { return TPutSteps{out, 0xFFFFFF00u}; };
  Require(Decode<TPutValues>(bytes, count, true, values) == Decode<TPutValues>(bytes, count, false, values));
  Require(Decode<TPutSteps>(bytes, count, true, steps) == Decode<TPutSteps>(bytes, count, false, steps));
  return 0;
}
