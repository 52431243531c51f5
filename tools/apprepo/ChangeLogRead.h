// The register's change log as the command line reads it: its entries (the older generation's
// first), the dates they give each application, and the selection of log's filters.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CliText.h"

namespace apprepo::cli {

// The entries of a log, oldest first, and how many lines were skipped as no entry (torn by a
// cut, damaged by hand). An entry is a JSON object with a string "time" and a string "action";
// keys this program does not know are kept.
struct ChangeLogContent {
  std::vector<Json> entries;
  size_t skipped = 0;
};

// Adds the lines of text to content, the last one even without its line break.
void ParseChangeLog(std::string_view text, ChangeLogContent& content);
// The one line as an entry; nullopt when it is none.
std::optional<Json> ParseChangeLogLine(std::string_view line);
// The register's log at logPath with its older generation; files that are missing are empty.
ChangeLogContent ReadChangeLog(const std::string& logPath);

// What the log knows of one application, as its UTF-8 times ("" where it knows nothing): when it
// was last registered anew (after no registration or a remove), and when it last changed.
struct ApplicationDates {
  std::string installed, changed;
};
// Per PID (UTF-8, as the log writes it) of every application the log shows registered.
using DatesByPID = std::map<std::string, ApplicationDates>;
DatesByPID DatesOf(const ChangeLogContent& content);
// The machine's register's log, read for its dates; an unreadable log gives none.
DatesByPID RegisterDates();

// A time given on the command line ("2027-01-05", "2027-01-05T03:30", "2027-01-05 03:30:37",
// "2027-01-05T03:30:37.123Z"; UTC) as the log writes times, for comparing as text; nullopt when
// it is none of these.
std::optional<std::string> LogTime(std::string_view text);

// The entry as one line of text for a terminal: time, action, PID, versions, field, user and
// program; control characters of its texts shown as \xNN, so that no text forges a line.
std::string EntryText(const Json& entry);

}  // namespace apprepo::cli
