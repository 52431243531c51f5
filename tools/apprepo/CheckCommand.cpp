// check: verifies a big table file beyond what opening it checks, and says what is wrong.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "CliText.h"
#include "TableChecks.h"
#include "TableCommands.h"
#include "bigtable/BigTable.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

// "1 field", "2 fields".
std::string Counted(size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool StrictlyAscending(const TIntegerDynArray& values) {
  return std::adjacent_find(values.begin(), values.end(), [](int32_t a, int32_t b) { return b <= a; }) ==
         values.end();
}

}  // namespace

void CheckLists(const TableImage& image, Problems& problems) {
  const std::set<int32_t> stored(image.storedIDs.begin(), image.storedIDs.end());
  const std::set<int32_t> removed(image.removedIDs.begin(), image.removedIDs.end());
  const std::set<int32_t> replaced(image.replacedIDs.begin(), image.replacedIDs.end());
  if (!image.storedIDs.empty() && image.storedIDs.front() <= 0) problems.push_back("StoredIDs holds an ID not above 0");
  if (!StrictlyAscending(image.storedIDs)) problems.push_back("StoredIDs is not strictly ascending");
  if (!image.storedIDs.empty() && image.storedIDs.back() > image.lastID) {
    problems.push_back("StoredIDs holds " + std::to_string(image.storedIDs.back()) + ", above LastID " +
                       std::to_string(image.lastID));
  }
  if (!StrictlyAscending(image.removedIDs)) problems.push_back("RemovedIDs is not strictly ascending");
  if (!StrictlyAscending(image.replacedIDs)) problems.push_back("ReplacedIDs is not strictly ascending");
  for (const int32_t id : image.removedIDs) {
    if (stored.count(id) == 0) problems.push_back("RemovedIDs names " + std::to_string(id) + ", which is not stored");
  }
  std::set<int32_t> copies;
  for (size_t slot = 0; slot < image.replacedIDs.size(); ++slot) {
    const int32_t id = image.replacedIDs[slot], copy = image.copyIDs[slot];
    const std::string pair = std::to_string(id) + "->" + std::to_string(copy);
    if (stored.count(id) == 0 || removed.count(id) != 0) {
      problems.push_back("the replacement " + pair + " names a record that is not stored or is removed");
    }
    if (stored.count(copy) == 0 || removed.count(copy) != 0 || replaced.count(copy) != 0) {
      problems.push_back("the replacement " + pair + " names a copy that is not stored, removed or replaced itself");
    }
    if (!copies.insert(copy).second) problems.push_back("the copy " + std::to_string(copy) + " serves two records");
  }
}

void CheckOffsets(const TableImage& image, Problems& problems) {
  uint64_t previous = 0;
  for (size_t position = 0; position < image.ends.size(); ++position) {
    if (image.ends[position] < previous) {
      problems.push_back("the end offset of position " + std::to_string(position) + " goes back");
    }
    previous = std::max(previous, image.ends[position]);
  }
  if (previous > image.indexStart) {
    problems.push_back("the data area ends at " + std::to_string(previous) + ", inside the index that starts at " +
                       std::to_string(image.indexStart));
  }
  // Without stored entries the engine reads the index only up to the section.
  if (!image.tailRead) return;
  const uint64_t trailerStart = image.bytes.size() - kTrailerSize;
  if (image.indexEnd > trailerStart) {
    problems.push_back("the index runs " + std::to_string(image.indexEnd - trailerStart) + " bytes into the trailer");
  } else if (image.indexEnd < trailerStart) {
    problems.push_back(std::to_string(trailerStart - image.indexEnd) + " bytes lie between the index and the trailer");
  }
}

void CheckSchema(const TableImage& image, Problems& problems) {
  std::vector<std::string> names;
  for (const auto& field : image.schema->FieldList) {
    if (IsIDName(field->Name)) problems.push_back("the field name " + field->Name + " is reserved for the record ID");
    for (const std::string& name : names) {
      if (SameFieldName(name, field->Name)) problems.push_back("two fields are named " + field->Name);
    }
    names.push_back(field->Name);
  }
}

int CheckTable(const TableImage& image) {
  const std::string file = AnsiToUtf8(image.path);
  if (image.empty) {
    PrintLine(file + ": sound: empty, nothing stored yet");
    return kExitOK;
  }
  Problems problems;
  if (!image.fault.empty()) {
    problems.push_back(image.fault);
  } else {
    CheckLists(image, problems);
    CheckOffsets(image, problems);
    if (image.schema != nullptr) CheckSchema(image, problems);
    CheckRecords(image, problems);
    if (image.tableClass == TableClass::Keyed) CheckKeys(image, problems);
    if (image.tableClass == TableClass::MetaData) CheckMetaRecords(image, problems);
  }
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
