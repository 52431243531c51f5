// The file a document is read from or written to, "-" standing for standard input or output.
// Paths are taken as the platform takes them: a host path, or a Windows path such as C:\x.json.
#pragma once

#include <string>
#include <string_view>

namespace apprepo::cli {

// The argument that names standard input or output.
inline constexpr std::string_view kStandardStream = "-";

// The whole file (or standard input); false with a one-line reason when it cannot be read.
bool ReadDocument(const std::string& source, std::string& text, std::string& reason);

// Writes the text to standard output, or to the file in one step: the text goes to the file with
// ".~part" appended, is pushed to the disk and replaces the file, so a failed export leaves an
// earlier file as it was. On posix a symbolic link is followed and its target replaced, the new
// file keeps the replaced one's owner and mode, and what is not a regular file (a device, a pipe,
// /dev/stdout; on Windows NUL, CON or a pipe) is written into as it is. False with a one-line
// reason when it cannot be written.
bool WriteDocument(const std::string& target, std::string_view text, std::string& reason);

}  // namespace apprepo::cli
