// The exception classes and the internal check.
#include "platform/Platform.h"

namespace apprepo {
namespace {

// The parts become one line: "WriteFile", "a.dat" and "short write" give WriteFile "a.dat": short
// write. An empty file name drops the quotes and the space before them.
std::string OSErrorMessage(std::string_view operation, std::string_view file, std::string_view reason) {
  std::string message(operation);
  if (!file.empty()) {
    message += " \"";
    message += file;
    message += "\"";
  }
  message += ": ";
  message += reason;
  return message;
}

}  // namespace

void Check(bool condition, const char* what) {
  if (!condition) throw EAssertionFailed(what);
}

// The three parts are also stored separately beside the joined text.
EOSError::EOSError(std::string_view operation, std::string_view file, std::string_view reason)
    : Exception(OSErrorMessage(operation, file, reason)),
      operation_(operation),
      file_(file),
      reason_(reason) {}

}  // namespace apprepo
