// The register as one JSON document, the form export writes and import reads: every application
// with its nine fields and its extension values, the most recently registered first.
//
//   {"format": "VNAppRepo register", "formatVersion": 1,
//    "extensionFields": ["Color", ...],
//    "applications": [{"pid": "ed", "version": "1.1", "path": "C:\\Ed",
//                      "info": {"Name": "Editor", "Main": "", "Exccmd": "", "SvcID": "",
//                               "SvcBin": "", "EventPlan": ""},
//                      "ext": {"Color": "red", ...}}, ...]}
//
// Export writes every member, every extension value too (empty ones included), in this order.
// Import takes "extensionFields", "version", "path", "info" and "ext" as optional, and the values of
// "info" and "ext" each on its own; any other member is refused.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CliText.h"

namespace apprepo::cli {

// What the document's "format" says, and the version of the layout above.
inline constexpr const char* kRegisterFormat = "VNAppRepo register";
inline constexpr int kRegisterFormatVersion = 1;

// The six descriptive values under the names info strings give them, in the order of "info".
inline constexpr size_t kInfoValueCount = 6;
inline constexpr std::array<const char*, kInfoValueCount> kInfoNames = {"Name",  "Main",   "Exccmd",
                                                                        "SvcID", "SvcBin", "EventPlan"};

// One application. Texts are as the register stores them: the system's ANSI code page (UTF-8 on
// posix).
struct Application {
  std::string pid, version, path;
  std::array<std::string, kInfoValueCount> info;  // in kInfoNames order
  // Extension field name (without "ext_") and value; import sets these and keeps the others.
  std::vector<std::pair<std::string, std::string>> ext;
};

struct Register {
  // Extension field names without "ext_", in the register's field order.
  std::vector<std::string> extensionFields;
  // The most recently registered first.
  std::vector<Application> applications;
};

// The application as the document's JSON object (also what list --json prints).
Json ApplicationJson(const Application& application);
// The whole document.
Json RegisterJson(const Register& content);
// The document as text: indented, UTF-8, ending in a line break. Stored bytes that are no text of
// the code page become U+FFFD.
std::string RegisterText(const Register& content);

// Reads a document. False with a one-line reason that names the place (a JSON pointer, and the
// application's PID where known) when the text is no such document or holds what the register
// cannot store: not JSON, a member twice, a wrong shape, a PID twice, a name that cannot name an
// extension field, a text with a zero character or a character the code page lacks.
bool ParseRegister(std::string_view text, Register& content, std::string& reason);

}  // namespace apprepo::cli
