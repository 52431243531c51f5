// The group decoder for 32-bit varint arrays: on x86 processors with SSSE3 and BMI1 (chosen at
// run time), four varints of one to three bytes are taken from one 16-byte load with one shuffle.
// A field index of a large table is two- and three-byte positions, where a varint at a time waits
// on the length of the one before it; a group waits once for four, and three groups share one
// look at the stop bits. Everything else (a longer varint, the last bytes of a chunk) is left to
// the plain decoder of ChunkCodec.h, so both give the same values for the same bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "buffers/Varint.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define APPREPO_VARINT_GROUPS 1
#include <immintrin.h>
#else
#define APPREPO_VARINT_GROUPS 0
#endif

namespace apprepo {

// One group: four varints of one to three bytes within 12 bytes.
inline constexpr int kGroupValues = 4;
inline constexpr int kGroupWindowBits = 12;
// The 81 ways to make a group (three lengths for each of four values).
inline constexpr int kGroupShapes = 81;
// A window of stop bits that does not open with a group.
inline constexpr uint16_t kNoGroup = 0xFFFF;
// Three groups are looked for in one pass: it reads 48 bytes, so it needs them before the end.
inline constexpr int kGroupPassValues = 3 * kGroupValues;
inline constexpr int kGroupPassBytes = 48;
// Values taken by the plain decoder after a window without a group; 5 bytes each fit in the 48.
inline constexpr int kPlainStretchValues = 8;
static_assert(kPlainStretchValues * kMaxVarUInt32Bytes <= kGroupPassBytes &&
              kPlainStretchValues <= kGroupPassValues);

struct TVarintGroupTable {
  // By the stop bits of the next 12 bytes (bit k: byte k ends a varint): the group's shape in the
  // low byte and its length in bytes in the high one, or kNoGroup.
  uint16_t group[1 << kGroupWindowBits];
  // By shape: where each byte of the four 32-bit lanes comes from (0x80: a zero byte).
  alignas(16) uint8_t shuffle[kGroupShapes][16];
};

extern const TVarintGroupTable kVarintGroupTable;

// Where a chunk decoder puts the values of a plain array. The sinks are plain structs rather than
// lambdas over a running sum: a decoder that is not inlined (the group decoder) holds a copy in
// registers, where a sum it reached through a reference would go to memory and back for every
// value. The group decoder knows these two and stores their values with vector instructions.
struct TPutValues {
  int32_t* out;
  void operator()(int32_t item, uint32_t value) const { out[item] = static_cast<int32_t>(value); }
};
// Unsigned steps after a first value; they add with 32-bit wrap-around.
struct TPutSteps {
  int32_t* out;
  uint32_t value;
  void operator()(int32_t item, uint32_t step) { out[item] = static_cast<int32_t>(value += step); }
};

// True when the processor runs the group decoder (decided once).
bool VarintGroupsAvailable();

#if APPREPO_VARINT_GROUPS

// SSSE3 for the shuffles, BMI1 for clearing the lowest set bit in one step. The 32-bit i386 ABI
// of Windows keeps the stack 4-byte aligned: realign it for the vector spills.
#if defined(__i386__)
#define APPREPO_GROUP_TARGET __attribute__((target("ssse3,bmi"), force_align_arg_pointer))
#else
#define APPREPO_GROUP_TARGET __attribute__((target("ssse3,bmi")))
#endif

// The four values of the group of the given shape at p. Requires: 16 readable bytes at p.
APPREPO_GROUP_TARGET inline __m128i DecodeVarUInt32Group(const uint8_t* p, int shape) {
  const __m128i lanes =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(kVarintGroupTable.shuffle[shape])));
  const __m128i low = _mm_and_si128(lanes, _mm_set1_epi32(0x7F));
  const __m128i middle = _mm_and_si128(_mm_srli_epi32(lanes, 1), _mm_set1_epi32(0x3F80));
  const __m128i high = _mm_and_si128(_mm_srli_epi32(lanes, 2), _mm_set1_epi32(0x1FC000));
  return _mm_or_si128(_mm_or_si128(low, middle), high);
}

// The bits of the 16 bytes at p that end a varint (bit 7 clear). Requires: 16 readable bytes.
APPREPO_GROUP_TARGET inline uint64_t VarintStops16(const uint8_t* p) {
  const auto more =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  return ~uint64_t{more} & 0xFFFFu;
}

// The bits without their n lowest set ones.
APPREPO_GROUP_TARGET inline uint64_t WithoutLowestBits(uint64_t bits, int n) {
  for (int k = 0; k < n; ++k) bits &= bits - 1;
  return bits;
}

// Puts one-byte steps, eight at a time while 8 bytes and 8 items are left and they hold no
// continuation bit: their sums within the eight in 16-bit lanes (8 x 127 fits), widened and
// added to the running value in 32-bit lanes, with the same wrap-around as one by one. Answers
// the next item and leaves p after the last byte taken. Requires: 8 one-byte values at p.
APPREPO_GROUP_TARGET inline int32_t PutOneByteSteps(const uint8_t*& p, const uint8_t* end, int32_t item,
                                                    int32_t count, TPutSteps& put) {
  const __m128i zero = _mm_setzero_si128();
  __m128i running = _mm_set1_epi32(static_cast<int32_t>(put.value));
  do {
    __m128i sums = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 2));
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 4));
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 8));
    const __m128i low = _mm_add_epi32(running, _mm_unpacklo_epi16(sums, zero));
    const __m128i high = _mm_add_epi32(running, _mm_unpackhi_epi16(sums, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(put.out + item), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(put.out + item + 4), high);
    running = _mm_shuffle_epi32(high, 0xFF);
    item += 8;
    p += 8;
  } while (count - item >= 8 && end - p >= 8 && EightOneByteValues(p));
  put.value = static_cast<uint32_t>(_mm_cvtsi128_si32(running));
  return item;
}

// Decodes the varints of [cursor, end) for items item .. count-1 while a pass has its 48 bytes
// and 12 items, calling store(item, value) in item order; answers the next item and leaves cursor
// after the last varint taken. Reads nothing at or after end. Where a window of stop bits holds no
// group, the next eight varints go through the plain codec (the 48 bytes hold them, 5 at most
// each). Requires: Store copyable and assignable (it may hold a running sum).
template <class Store>
APPREPO_GROUP_TARGET int32_t DecodeVarUInt32Groups(const uint8_t*& cursor, const uint8_t* end, int32_t item,
                                                   int32_t count, Store& store) {
  Store put = store;  // a copy of the decoder's own, which the values stored cannot reach
  const uint8_t* p = cursor;
  constexpr uint64_t kWindow = (uint64_t{1} << kGroupWindowBits) - 1;
  while (count - item >= kGroupPassValues && end - p >= kGroupPassBytes) {
    if (EightOneByteValues(p)) {  // one-byte values, the usual steps: eight at a time while they last
      if constexpr (std::is_same_v<Store, TPutSteps>) {
        item = PutOneByteSteps(p, end, item, count, put);
      } else {
        do {
          for (int k = 0; k < 8; ++k) put(item + k, uint32_t{p[k]});
          item += 8;
          p += 8;
        } while (count - item >= 8 && end - p >= 8 && EightOneByteValues(p));
      }
      continue;
    }
    const uint64_t stops = VarintStops16(p) | VarintStops16(p + 16) << 16 | VarintStops16(p + 32) << 32;
    const uint32_t first = kVarintGroupTable.group[stops & kWindow];
    if (first == kNoGroup) {
      // Eight values (40 bytes at most) as the plain decoder takes them, two short ones a word,
      // before the stop bits are looked at again: where one window holds no group, the next
      // ones seldom do.
      for (int pair = 0; pair < kPlainStretchValues / 2; ++pair) {
        uint32_t one = 0, other = 0;
        if (DecodeVarUInt32Pair(p, one, other)) {
          put(item, one);
          put(item + 1, other);
          item += 2;
        } else {
          put(item++, DecodeVarUInt32(p));
          put(item++, DecodeVarUInt32(p));
        }
      }
      continue;
    }
    // Each group ends after 4 more stop bits. They are found by clearing the lowest stop bits, a
    // cycle each, not by the table: the next group's look-up and the next pass wait on no load.
    // Where a group is found, its end is the table's; past a missing one the ends count for
    // nothing (and are kept below 64 for the shifts).
    const uint64_t afterFirst = WithoutLowestBits(stops, kGroupValues);
    const uint64_t afterSecond = WithoutLowestBits(afterFirst, kGroupValues);
    const int secondAt = std::countr_zero(WithoutLowestBits(stops, kGroupValues - 1)) + 1;
    const int thirdAt = std::countr_zero(WithoutLowestBits(afterFirst, kGroupValues - 1)) + 1;
    const int passEnd = std::countr_zero(WithoutLowestBits(afterSecond, kGroupValues - 1)) + 1;
    const uint32_t second = kVarintGroupTable.group[(stops >> (secondAt & 63)) & kWindow];
    const uint32_t third =
        second == kNoGroup ? kNoGroup : kVarintGroupTable.group[(stops >> (thirdAt & 63)) & kWindow];
    __m128i groups[3];
    groups[0] = DecodeVarUInt32Group(p, static_cast<int>(first & 0xFF));
    int taken = 1;
    int length = secondAt;
    if (second != kNoGroup) {
      groups[taken++] = DecodeVarUInt32Group(p + secondAt, static_cast<int>(second & 0xFF));
      length = thirdAt;
      if (third != kNoGroup) {
        groups[taken++] = DecodeVarUInt32Group(p + thirdAt, static_cast<int>(third & 0xFF));
        length = passEnd;
      }
    }
    if constexpr (std::is_same_v<Store, TPutValues>) {
      for (int group = 0; group < taken; ++group) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(put.out + item + group * kGroupValues), groups[group]);
      }
    } else {
      alignas(16) uint32_t values[kGroupPassValues];
      for (int group = 0; group < taken; ++group) {
        _mm_store_si128(reinterpret_cast<__m128i*>(values + group * kGroupValues), groups[group]);
      }
      for (int k = 0; k < taken * kGroupValues; ++k) put(item + k, values[k]);
    }
    item += taken * kGroupValues;
    p += length;
  }
  store = put;
  cursor = p;
  return item;
}

#else

template <class Store>
int32_t DecodeVarUInt32Groups(const uint8_t*&, const uint8_t*, int32_t item, int32_t, Store&) {
  return item;
}

#endif

}  // namespace apprepo
