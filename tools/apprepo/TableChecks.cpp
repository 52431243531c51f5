// The checks of the records and of each class's section.
#include "TableChecks.h"

#include <map>
#include <set>

#include "TableValues.h"

namespace apprepo::cli {
namespace {

// What a field index may name: entry (a position, or an index into the metadata records) to the
// record of the schema stored there.
using IndexEntries = std::map<int32_t, std::string_view>;

// A record of the schema decodes exactly to its length; which names it for the problem.
void CheckSchemaRecord(const TTableSchema& schema, std::string_view record, const std::string& which,
                       Problems& problems) {
  uint32_t used = 0;
  std::string reason;
  if (!RecordUsedLength(schema, record, used, reason)) {
    problems.push_back(which + " does not decode: " + reason);
  } else if (used != record.size()) {
    problems.push_back(which + ": " + std::to_string(record.size() - used) + " bytes follow its last value");
  }
}

// Every index holds each entry once, ordered by value (strictly for a unique field).
void CheckIndexes(const TTableSchema& schema, const IndexEntries& entries, const char* entryName,
                  Problems& problems) {
  for (const auto& field : schema.FieldList) {
    if ((field->Options & FieldIndexed) == 0) continue;
    const std::string which = "the index of " + field->Name;
    const auto count = static_cast<size_t>(std::max(field->OrderedCount, 0));
    if (count != entries.size()) {
      problems.push_back(which + " holds " + std::to_string(count) + " entries for " +
                         std::to_string(entries.size()) + " live records");
    }
    std::set<int32_t> seen;
    const uint8_t* previousValue = nullptr;
    for (size_t slot = 0; slot < count && slot < field->OrderedIndex.size(); ++slot) {
      const int32_t entry = field->OrderedIndex[slot];
      const auto record = entries.find(entry);
      if (record == entries.end()) {
        problems.push_back(which + " holds " + entryName + " " + std::to_string(entry) + ", where no live record is");
        previousValue = nullptr;
        continue;
      }
      if (!seen.insert(entry).second) {
        problems.push_back(which + " holds " + entryName + " " + std::to_string(entry) + " twice");
      }
      const uint8_t* value = nullptr;
      try {
        value = schema.FieldValueAt(reinterpret_cast<const uint8_t*>(record->second.data()),
                                    static_cast<uint32_t>(record->second.size()), field.get());
      } catch (const std::exception&) {
        previousValue = nullptr;  // reported with the records
        continue;
      }
      if (previousValue != nullptr && value != nullptr) {
        const int32_t order = field->CompareValues(previousValue, value);
        if (order > 0 || (order == 0 && (field->Options & FieldUnique) != 0)) {
          problems.push_back(which + " is out of order at slot " + std::to_string(slot));
        }
      }
      previousValue = value;
    }
  }
}

// Each ID of a section names a live record, and each live record has exactly one.
void CheckSectionIDs(const TableImage& image, const TIntegerDynArray& ids, const char* what, Problems& problems) {
  std::set<int32_t> live;
  for (const LiveRecord& record : image.records) live.insert(record.id);
  std::set<int32_t> named;
  for (const int32_t id : ids) {
    if (live.count(id) == 0) {
      problems.push_back(std::string(what) + " names " + std::to_string(id) + ", which is no live record");
    } else if (!named.insert(id).second) {
      problems.push_back(std::string(what) + " names " + std::to_string(id) + " twice");
    }
  }
  for (const int32_t id : live) {
    if (named.count(id) == 0) problems.push_back("the live record " + std::to_string(id) + " is missing from " + what);
  }
}

}  // namespace

void CheckRecords(const TableImage& image, Problems& problems) {
  const bool schemaRecords = image.tableClass == TableClass::Record && image.schema != nullptr;
  IndexEntries entries;
  for (const LiveRecord& record : image.records) {
    const std::string which = "record " + std::to_string(record.id);
    if (record.position < 0) {
      problems.push_back(which + ": its current copy is not stored");
      continue;
    }
    if (!schemaRecords) continue;
    CheckSchemaRecord(*image.schema, RecordBytes(image, record), which, problems);
    entries.emplace(record.position, RecordBytes(image, record));
  }
  if (schemaRecords) CheckIndexes(*image.schema, entries, "position", problems);
}

void CheckKeys(const TableImage& image, Problems& problems) {
  for (size_t slot = 1; slot < image.keys.size(); ++slot) {
    // std::string orders by unsigned bytes, as the keys must be.
    if (!(image.keys[slot - 1] < image.keys[slot])) {
      problems.push_back("the keys are not in ascending byte order at key " + std::to_string(slot) + " (\"" +
                         image.keys[slot] + "\")");
    }
  }
  CheckSectionIDs(image, image.keyIDs, "the key IDs", problems);
}

void CheckMetaRecords(const TableImage& image, Problems& problems) {
  for (size_t index = 1; index < image.metaIDs.size(); ++index) {
    if (image.metaIDs[index] <= image.metaIDs[index - 1]) {
      problems.push_back("the metadata IDs are not strictly ascending at index " + std::to_string(index));
    }
  }
  CheckSectionIDs(image, image.metaIDs, "the metadata IDs", problems);
  if (image.schema == nullptr) return;
  IndexEntries entries;
  for (size_t index = 0; index < image.metaRecords.size(); ++index) {
    // An empty metadata record stands for the default record.
    const std::string_view record =
        image.metaRecords[index].empty() ? std::string_view(image.schema->DefaultRecord) : image.metaRecords[index];
    CheckSchemaRecord(*image.schema, record, "the metadata record of " + std::to_string(image.metaIDs[index]),
                      problems);
    entries.emplace(static_cast<int32_t>(index), record);
  }
  CheckIndexes(*image.schema, entries, "metadata index", problems);
}

}  // namespace apprepo::cli
