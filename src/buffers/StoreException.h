// Errors of the binary layer.
#pragma once

#include "platform/Platform.h"

namespace apprepo {

// Malformed data or misuse in the binary layer and the engine above it.
class EStoreException : public Exception {
 public:
  using Exception::Exception;
};

// The message of every malformed read, wherever it is found.
inline constexpr const char* kInvalidContent = "TFileBufferReader: invalid content";

}  // namespace apprepo
