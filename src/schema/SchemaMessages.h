// The fixed messages of the schema layer and the one way they are filled in.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace apprepo {

// Each % (or %s) is replaced by the next argument, in order.
inline constexpr const char* kMsgInvalidCreate = "Invalid %.Create(%)";
inline constexpr const char* kMsgInPlaceUpdate = "In-place call of %.UpdateFieldData";
inline constexpr const char* kMsgFileTooBig = "%: File size too big (>1GB)";
inline constexpr const char* kMsgCheckConstraintNeeded =
    "%.CheckConstraint call needed before %.OrderedIndexUpdate";
inline constexpr const char* kMsgNotInitialized = "TTableData non initialized";
inline constexpr const char* kMsgUnknownProperty = "Unknown % property";
// Resource string 65438: a rule answered false without saying why.
inline constexpr const char* kMsgRuleFailed = "\"%s\" rule failed";
// Resource string 65439.
inline constexpr const char* kMsgValueAlreadyUsed = "Value already used for this unique key field";
// A fixed field given a value shorter than the field (no byte outside the value is read).
inline constexpr const char* kMsgValueTooShort = "TTableData.SetFieldRaw: value too short for %";
// A variable field given bytes that are not one value of its kind.
inline constexpr const char* kMsgNotOneValue = "TTableData.SetFieldRaw: not one value of %";

// The pattern with each % or %s replaced by the next argument; a % without an argument stays.
inline std::string FormatMessage(std::string_view pattern,
                                 std::initializer_list<std::string_view> arguments) {
  std::string text;
  auto next = arguments.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || next == arguments.end()) {
      text += pattern[i];
      continue;
    }
    text += *next++;
    if (i + 1 < pattern.size() && pattern[i + 1] == 's') ++i;
  }
  return text;
}

}  // namespace apprepo
