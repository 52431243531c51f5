// Text at the command line's edges: arguments in, UTF-8 out, the UTF-16 of the library calls,
// JSON out, and the exit codes.
#pragma once

#include <cstdint>
#include <stdexcept>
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

// Arguments are UTF-8 inside the command line: on Windows main takes them in UTF-16 and
// converts them (ArgumentsAsUtf8).

// An argument the register (or, for a path, the system's code page) cannot hold: broken UTF-8,
// or on Windows a character of no ANSI code page character. Refused as a usage error rather than
// stored as "?".
class UnstorableArgument : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A UTF-8 argument in UTF-16, for the library; UnstorableArgument when the library would not
// store it as given (it keeps texts in the ANSI code page).
WideText WideArgument(std::string_view argument);
// A UTF-8 argument as it is shown in messages.
std::string Utf8Argument(std::string_view argument);
// A UTF-8 argument that names a file, in the ANSI code page the platform layer takes paths in;
// UnstorableArgument when the code page cannot hold it.
std::string PathArgument(std::string_view argument);

// A buffer for one answer of a sized call, which grows to the room the library asks for.
class AnswerBuffer {
 public:
  AnswerBuffer();
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;
  // Presets the buffer with a UTF-16 text (QueryAppRepoEx reads it as its template).
  void Preset(const WideText& text);
  // What a sized call takes: the buffer, its capacity and the count of the room it needs.
  WCHAR* Data() { return storage_.data(); }
  int32_t Capacity() const { return static_cast<int32_t>(storage_.size()); }
  int32_t* Needed() { return &needed_; }
  // Makes the room the last call asked for, keeping what the buffer holds; true when it grew.
  bool Grow();
  // The answer as UTF-8.
  std::string Utf8() const;

 private:
  std::vector<WCHAR> storage_;
  int32_t needed_ = 0;
};

// Makes call() again while it answers that a buffer is too small and one of them could grow;
// answers the last result.
template <class Call, class... Buffers>
int32_t CallSized(Call call, Buffers&... buffers) {
  int32_t result = call();
  while (result == VNAPPREPO_RESULT_MORE_DATA && (buffers.Grow() | ...)) result = call();
  return result;
}

// JSON whose objects keep the order their members were added in.
using Json = nlohmann::ordered_json;

// Prints value as one line of JSON on stdout; bytes of its strings that are no UTF-8 become U+FFFD.
void PrintJson(const Json& value);
// A UTF-8 value as the text forms show it: C0 control characters and DEL as \xHH, the C1 ones
// (U+0080..U+009F, which terminals also obey) as \u00HH, so that no value breaks a line or sends
// the terminal a command. Everything else, broken UTF-8 too, stays as it is.
std::string Printable(std::string_view text);
// Prints text and a line break on stdout, byte for byte.
void PrintLine(std::string_view text);
// Prints "apprepo: " and the message as one line on stderr, its control characters Printable.
void PrintError(std::string_view message);

// Why the register could not be used, looked for after a call answered -1: its folder missing,
// permission denied, held by another program, or damaged, with the path.
// damaged (optional) tells whether it is the last of these.
std::string RegisterProblem(bool* damaged = nullptr);

// The library's answer for a failed call, as a message for stderr and an exit code: for -1,
// kExitInvalidFile when the register is not a sound table file, else kExitNotAccessible.
int ReportResult(int32_t result, std::string_view pid, std::string_view extension = {});

}  // namespace apprepo::cli
