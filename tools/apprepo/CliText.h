// Text at the command line's edges: arguments in, UTF-8 out, the UTF-16 of the library calls,
// JSON out, and the exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VNAppRepo.h"

namespace apprepo::cli {

// Exit codes of the command line.
inline constexpr int kExitOK = 0;
inline constexpr int kExitNoSuchPID = 1;        // the library answered 1
inline constexpr int kExitNoSuchExtension = 2;  // the library answered 2
inline constexpr int kExitNotAccessible = 3;    // the library answered -1, or a file could not be read
inline constexpr int kExitInvalidFile = 4;      // the file (or the register) is not a sound table file
inline constexpr int kExitUsage = 64;           // the command line was not understood

// A zero-terminated UTF-16 text in the form the library takes.
using WideText = std::vector<WCHAR>;

// An argument as the program received it (the system's code page; UTF-8 on Linux) in UTF-16.
WideText WideArgument(std::string_view argument);
// An argument as UTF-8.
std::string Utf8Argument(std::string_view argument);

// A buffer that receives a library answer: room for 1 Mi UTF-16 characters and a terminator,
// preset to the empty text.
class AnswerBuffer {
 public:
  AnswerBuffer();
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;
  // Presets the buffer with a UTF-16 text (QueryAppRepo reads it as its template).
  void Preset(const WideText& text);
  // The caller's variable that points at the buffer, whose address the library takes.
  WCHAR** Address() { return &pointer_; }
  // The answer as UTF-8.
  std::string Utf8() const;

 private:
  std::vector<WCHAR> storage_;
  WCHAR* pointer_;
};

// Number of UTF-16 characters an answer buffer holds, terminator excluded.
inline constexpr size_t kAnswerCharacters = size_t{1} << 20;

// JSON whose objects keep the order their members were added in.
using Json = nlohmann::ordered_json;

// Prints value as one line of JSON on stdout; bytes of its strings that are no UTF-8 become U+FFFD.
void PrintJson(const Json& value);
// Prints text and a line break on stdout, byte for byte.
void PrintLine(std::string_view text);
// Prints "apprepo: " and the message as one line on stderr.
void PrintError(std::string_view message);

// The library's answer for a failed call, as a message for stderr and an exit code: for -1,
// kExitInvalidFile when the register is not a sound table file, else kExitNotAccessible.
int ReportResult(int32_t result, std::string_view pid, std::string_view extension = {});

}  // namespace apprepo::cli
