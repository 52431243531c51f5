// check: verifies a record table file beyond what opening it checks, and says what is wrong.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CliText.h"
#include "TableCommands.h"
#include "TableImage.h"
#include "bigtable/BigTable.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

using Problems = std::vector<std::string>;

bool StrictlyAscending(const TIntegerDynArray& values) {
  for (size_t index = 1; index < values.size(); ++index) {
    if (values[index] <= values[index - 1]) return false;
  }
  return true;
}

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
  const uint64_t trailerStart = image.bytes.size() - kTrailerSize;
  if (image.indexEnd > trailerStart) {
    problems.push_back("the index runs " + std::to_string(image.indexEnd - trailerStart) + " bytes into the trailer");
  } else if (image.indexEnd < trailerStart) {
    problems.push_back(std::to_string(trailerStart - image.indexEnd) + " bytes lie between the index and the trailer");
  }
}

// Every live record decodes under the schema, exactly to its length.
void CheckRecords(const TableImage& image, Problems& problems) {
  for (const LiveRecord& record : image.records) {
    const std::string which = "record " + std::to_string(record.id);
    if (record.position < 0) {
      problems.push_back(which + ": its current copy is not stored");
      continue;
    }
    try {
      const uint32_t used = image.schema->CheckRecord(RecordData(image, record), static_cast<uint32_t>(record.length));
      if (used != record.length) {
        problems.push_back(which + ": " + std::to_string(record.length - used) + " bytes follow its last value");
      }
    } catch (const std::exception& error) {
      problems.push_back(which + " does not decode: " + error.what());
    }
  }
}

// Every index holds each live record's position once, ordered by value.
void CheckIndexes(const TableImage& image, Problems& problems) {
  std::map<int32_t, const LiveRecord*> byPosition;
  for (const LiveRecord& record : image.records) byPosition[record.position] = &record;
  for (const auto& field : image.schema->FieldList) {
    if ((field->Options & FieldIndexed) == 0) continue;
    const std::string which = "the index of " + field->Name;
    const auto count = static_cast<size_t>(std::max(field->OrderedCount, 0));
    if (count != image.records.size()) {
      problems.push_back(which + " holds " + std::to_string(count) + " positions for " +
                         std::to_string(image.records.size()) + " live records");
    }
    std::set<int32_t> seen;
    const uint8_t* previousValue = nullptr;
    for (size_t slot = 0; slot < count && slot < field->OrderedIndex.size(); ++slot) {
      const int32_t position = field->OrderedIndex[slot];
      const auto record = byPosition.find(position);
      if (record == byPosition.end()) {
        problems.push_back(which + " holds position " + std::to_string(position) + ", where no live record lies");
        previousValue = nullptr;
        continue;
      }
      if (!seen.insert(position).second) {
        problems.push_back(which + " holds position " + std::to_string(position) + " twice");
      }
      const LiveRecord& live = *record->second;
      const uint8_t* value = nullptr;
      try {
        value = image.schema->FieldValueAt(RecordData(image, live), static_cast<uint32_t>(live.length), field.get());
      } catch (const std::exception&) {
        previousValue = nullptr;  // reported with the records
        continue;
      }
      if (previousValue != nullptr) {
        const int32_t order = field->CompareValues(previousValue, value);
        if (order > 0 || (order == 0 && (field->Options & FieldUnique) != 0)) {
          problems.push_back(which + " is out of order at slot " + std::to_string(slot));
        }
      }
      previousValue = value;
    }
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

}  // namespace

int CheckCommand(const Arguments& arguments) {
  if (arguments.size() > 1) return UsageError("check [FILE]");
  TableImage image;
  std::string error;
  if (!ReadTableImage(TableFileOf(arguments.empty() ? nullptr : &arguments[0]), image, error)) {
    std::fprintf(stderr, "apprepo: %s\n", AnsiToUtf8(error).c_str());
    return kExitNotAccessible;
  }
  const std::string file = AnsiToUtf8(image.path);
  if (image.empty) {
    std::printf("%s: sound: empty, nothing stored yet\n", file.c_str());
    return kExitOK;
  }
  Problems problems;
  if (!image.fault.empty()) {
    problems.push_back(image.fault);
  } else {
    CheckLists(image, problems);
    CheckOffsets(image, problems);
    CheckSchema(image, problems);
    CheckRecords(image, problems);
    CheckIndexes(image, problems);
  }
  if (problems.empty()) {
    std::printf("%s: sound: %zu live records, %d fields\n", file.c_str(), image.records.size(),
                image.schema->FieldCount());
    return kExitOK;
  }
  for (const std::string& problem : problems) std::printf("%s: %s\n", file.c_str(), problem.c_str());
  return kExitProblemsFound;
}

}  // namespace apprepo::cli
