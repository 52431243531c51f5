// The register's change log: one line of JSON for every change committed, appended beside the
// register file by the call that made the change while it still holds the register alone, so
// that the lines are in the order the changes took effect. The log is the changes' record, never
// their commit: a change stands whether or not its line was written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ChangeNotice.h"

namespace apprepo {

// Past this size the log is rotated before the next line: the current log becomes the older
// generation (its name + kChangeLogOlderSuffix, replacing the one before), and a new log begins.
inline constexpr uint64_t kChangeLogRotateBytes = 1024 * 1024;
inline constexpr const char* kChangeLogOlderSuffix = ".1";

// The actions a line names.
inline constexpr const char* kActionInstall = "install";
inline constexpr const char* kActionUpdate = "update";
inline constexpr const char* kActionRemove = "remove";
inline constexpr const char* kActionExtSet = "ext-set";
inline constexpr const char* kActionExtClear = "ext-clear";
inline constexpr const char* kActionFieldDefine = "field-define";
inline constexpr const char* kActionImport = "import";
inline constexpr const char* kActionCompact = "compact";
inline constexpr const char* kActionRestore = "restore";

// One committed change. Texts are the register's own (the ANSI code page; UTF-8 on posix).
struct ChangeEntry {
  std::string action;
  std::optional<std::string> pid;
  std::optional<std::string> oldVersion;  // the version before, where the application was registered
  std::optional<std::string> newVersion;  // the version after, where it still is
  std::optional<std::string> field;       // an extension change's field, without the prefix
  std::optional<int64_t> count;           // an import's number of applications
};

// The log of the register at registerPath: its folder, its name with ".log" for its extension
// ("AppRepo.info" has "AppRepo.log").
std::string ChangeLogPath(const std::string& registerPath);

// The entry as one line of JSON, its line break included: time (UTC, milliseconds), action, the
// entry's texts escaped (control characters as \u escapes, broken code-page text as U+FFFD), then
// user and program.
std::string ChangeLogLine(const ChangeEntry& entry, const ProcessIdentity& identity, int64_t utcMilliseconds);

// Appends the entry's line to the log of the register whose file registerFile is (held by the
// caller alone), rotating first when the log has grown past kChangeLogRotateBytes; a new log
// takes the register file's owner and mode. A line torn by an earlier cut is ended first, so the
// new line stands on its own. Never raises and never waits: false when the line was not written.
bool AppendChange(const std::string& registerPath, const FileHandle& registerFile, const ChangeEntry& entry) noexcept;

// Text as a JSON string's contents (no quotes): the code page's text in UTF-8, with '"', '\\',
// control characters and DEL escaped.
std::string JsonEscaped(std::string_view text);

// "2027-01-05T03:30:37.123Z" for the milliseconds since 1970.
std::string UtcTimeText(int64_t utcMilliseconds);

}  // namespace apprepo
