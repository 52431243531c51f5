// The kinds of the 32-bit integer array layout; the code is the kind byte in the file.
#pragma once

#include <cstdint>

namespace apprepo {

enum IntArrayKind : uint8_t {
  akFixed32 = 0,
  akVarUInt32 = 1,
  akVarInt32 = 2,
  akSortedTokens = 3,
  akUnsignedSteps = 4,
  akSignedSteps = 5,
  akCountOnly = 6,  // read only: the reader answers -count
};

}  // namespace apprepo
