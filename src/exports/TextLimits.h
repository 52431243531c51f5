// The longest texts the register keeps, and the rules for a PID that the PID list can carry.
// The changing calls and import refuse what breaks them; the reading calls without a size cut
// what a file holds beyond them, so that a buffer of the published size always suffices.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "VNAppRepo.h"

namespace apprepo {

// In UTF-16 characters as the reading calls answer them, the terminator not counted.
inline constexpr size_t kMaxPIDLength = VNAPPREPO_MAX_PID_LENGTH;
inline constexpr size_t kMaxVersionLength = VNAPPREPO_MAX_VERSION_LENGTH;
inline constexpr size_t kMaxPathLength = VNAPPREPO_MAX_PATH_LENGTH;
inline constexpr size_t kMaxValueLength = VNAPPREPO_MAX_VALUE_LENGTH;
// The field's full name, "ext_" included.
inline constexpr size_t kMaxExtNameLength = VNAPPREPO_MAX_EXT_NAME_LENGTH;
inline constexpr size_t kMaxExtValueLength = VNAPPREPO_MAX_EXT_VALUE_LENGTH;
inline constexpr size_t kMaxInfoLength = VNAPPREPO_MAX_INFO_LENGTH;

// The number of UTF-16 characters the 8-bit text becomes in the thread's ANSI code page.
size_t AnsweredLength(std::string_view text);

// Empty when the 8-bit text is at most maxLength characters answered, else the reason as a
// phrase: "is longer than the 255 characters it may have".
std::string LengthFault(std::string_view text, size_t maxLength);

// Empty when the PID can be registered, else the reason as a phrase: the empty PID, a ";" (it
// would split the PID list), a C0 control character or DEL, or the length.
std::string PIDFault(std::string_view pid);

// Empty when the extension name (without "ext_") fits its field's limit, else the reason.
std::string ExtNameFault(std::string_view name);

// The first maxLength characters of the text; a surrogate pair is never cut in two, so the cut
// may be one character shorter.
std::u16string_view CutToLength(std::u16string_view text, size_t maxLength);

// The 8-bit text as it is answered cut to maxLength characters (CutToLength); a text that fits
// is kept byte for byte.
std::string CutStoredText(std::string_view text, size_t maxLength);

}  // namespace apprepo
