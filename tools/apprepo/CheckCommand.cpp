// check: says why the engine refuses a big table file (the decoder's fault), or verifies a file it
// opens beyond what opening checks, and says what is wrong.
#include <cstdio>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "CliText.h"
#include "TableChecks.h"
#include "TableCommands.h"
#include "bigtable/BigTable.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

// "1 field", "2 fields".
std::string Counted(size_t count, const std::string& noun) {
  // Only a count of one takes the singular, so zero gives "0 keys". The plural is a bare "s",
  // which the noun passed in has to suit.
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Warns on stderr when users other than its owner may write the folder of the file: they may
// plant files and links beside it (the library neither follows nor writes through them, but the
// folder should still be its owner's alone). Windows' folders keep access lists: not looked at.
void WarnOnFolderOthersMayWrite(const TableImage& image) {
#ifndef _WIN32
  if (image.path == "standard input") return;
  const size_t slash = image.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : image.path.substr(0, slash);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  PrintError("warning: users other than its owner may write the folder " + AnsiToUtf8(folder) + " (mode " + mode +
             "): make it 0755");
#else
  (void)image;
#endif
}

}  // namespace

void CheckSchema(const TableImage& image, Problems& problems) {
  std::vector<std::string> names;
  for (const auto& field : image.schema->FieldList) {
    if (IsIDName(field->Name)) problems.push_back("the field name " + field->Name + " is reserved for the record ID");
    // Each name is compared with all earlier ones and the search does not stop at a match, so
    // three fields of one name give three problems: one at the second field and two at the third.
    for (const std::string& name : names) {
      if (SameFieldName(name, field->Name)) problems.push_back("two fields are named " + field->Name);
    }
    // Added after the comparison, or each field would match itself.
    names.push_back(field->Name);
  }
}

Problems TableProblems(const TableImage& image) {
  Problems problems;
  if (image.empty) return problems;
  if (!image.fault.empty()) {
    // A fault from decoding is reported alone; the other checks run only on an image that was
    // decoded without one.
    problems.push_back(image.fault);
  } else {
    // An image may come without a schema, but its records are checked either way.
    if (image.schema != nullptr) CheckSchema(image, problems);
    CheckRecords(image, problems);
    if (image.tableClass == TableClass::Keyed) CheckKeys(image, problems);
    if (image.tableClass == TableClass::MetaData) CheckMetaRecords(image, problems);
  }
  return problems;
}

int CheckTable(const TableImage& image) {
  const std::string file = AnsiToUtf8(image.path);
  WarnOnFolderOthersMayWrite(image);
  if (image.empty) {
    PrintLine(file + ": sound: empty, nothing stored yet");
    return kExitOK;
  }
  const Problems problems = TableProblems(image);
  if (problems.empty()) {
    std::string summary =
        file + ": sound: " + TableClassName(image.tableClass) + ", " + Counted(image.records.size(), "live record");
    if (image.schema != nullptr) summary += ", " + Counted(image.schema->FieldList.size(), "field");
    if (image.tableClass == TableClass::Keyed) summary += ", " + Counted(image.keys.size(), "key");
    PrintLine(summary);
    return kExitOK;
  }
  for (const std::string& problem : problems) PrintLine(file + ": " + problem);
  std::fflush(stdout);
  PrintError(file + ": " + Counted(problems.size(), "problem") + " found");
  return kExitInvalidFile;
}

}  // namespace apprepo::cli
