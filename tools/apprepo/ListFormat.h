// list's selection and its --format: a glob over PIDs, and a format string over an application's
// nine fields and extension values in the manner of dpkg-query -W -f.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "ChangeLogRead.h"
#include "RegisterDocument.h"

namespace apprepo::cli {

// Whether the text matches the glob: * any run of characters, ? one character, [abc], [a-z] and
// [!a-z] one character of (or not of) the set, \ takes the next character as it is. Characters
// are UTF-8 sequences; case counts.
bool GlobMatches(std::string_view glob, std::string_view text);

// A format string that names no field or is cut short.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The application's line as the format makes it. ${PID}, ${Version}, ${Path}, ${Name}, ${Main},
// ${Exccmd}, ${SvcID}, ${SvcBin}, ${EventPlan}, ${Installed} and ${Changed} (the change log's times
// in dates, empty without them; names without regard to case) and ${ext:NAME} (an
// extension value; empty when the field is not defined), each optionally with a width as in
// ${PID;-20} (negative: left-aligned, padded on the right); \n, \t and \\ are escapes, and
// nothing else is added (no line break of its own). Texts are UTF-8. FormatError when the format
// names an unknown field or is cut short.
std::string FormatApplication(std::string_view format, const Application& application,
                              const ApplicationDates* dates = nullptr);

// Raises FormatError when the format would.
void CheckFormat(std::string_view format);

}  // namespace apprepo::cli
