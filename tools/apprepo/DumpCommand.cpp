// dump: everything a record table file holds, as text or as one JSON object.
#include <cstdio>
#include <string>

#include "CliText.h"
#include "TableCommands.h"
#include "TableImage.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

constexpr const char* kUsage = "dump [FILE] [--json]";
constexpr int kOffsetBits32 = 32;
constexpr int kOffsetBits64 = 64;

template <class Values>
std::string JsonNumbers(const Values& values) {
  std::string out = "[";
  for (size_t index = 0; index < values.size(); ++index) {
    if (index > 0) out += ", ";
    out += std::to_string(values[index]);
  }
  return out + "]";
}

template <class Values>
std::string TextNumbers(const Values& values) {
  if (values.empty()) return "(none)";
  std::string out;
  for (size_t index = 0; index < values.size(); ++index) {
    if (index > 0) out += ' ';
    out += std::to_string(values[index]);
  }
  return out;
}

TIntegerDynArray OrderedIndexOf(const TTableFieldProperties& field) {
  const auto count = static_cast<size_t>(std::max(field.OrderedCount, 0));
  return TIntegerDynArray(field.OrderedIndex.begin(),
                          field.OrderedIndex.begin() + static_cast<std::ptrdiff_t>(std::min(count, field.OrderedIndex.size())));
}

// A record's field values in schema order; false (with the reason) when it does not decode.
bool RecordFields(const TableImage& image, const LiveRecord& record,
                  std::vector<std::pair<std::string, std::string>>& fields, std::string& reason) {
  try {
    const uint8_t* data = RecordData(image, record);
    const auto length = static_cast<uint32_t>(record.length);
    image.schema->CheckRecord(data, length);
    for (const auto& field : image.schema->FieldList) {
      fields.emplace_back(field->Name, FieldText(*field, data, length));
    }
    return true;
  } catch (const std::exception& error) {
    reason = error.what();
    return false;
  }
}

int PrintJson(const TableImage& image) {
  bool decoded = true;
  std::string out = "{\"magic\": " + std::to_string(image.magic);
  out += ", \"storedCount\": " + std::to_string(image.storedCount);
  out += ", \"removedCount\": " + std::to_string(image.removedCount);
  out += ", \"replacedCount\": " + std::to_string(image.replacedCount);
  out += ", \"lastId\": " + std::to_string(image.lastID);
  out += ", \"storedIds\": " + JsonNumbers(image.storedIDs);
  out += ", \"removedIds\": " + JsonNumbers(image.removedIDs);
  out += ", \"replacedIds\": " + JsonNumbers(image.replacedIDs);
  out += ", \"copyIds\": " + JsonNumbers(image.copyIDs);
  out += ", \"offsetWidth\": " + std::to_string(image.offsets64 ? kOffsetBits64 : kOffsetBits32);
  out += ", \"ends\": " + JsonNumbers(image.ends);
  if (image.schema == nullptr) {
    out += ", \"schema\": null";
  } else {
    out += ", \"schema\": {\"table\": " + JsonString(image.schema->TableName) + ", \"fields\": [";
    for (size_t index = 0; index < image.schema->FieldList.size(); ++index) {
      const TTableFieldProperties& field = *image.schema->FieldList[index];
      if (index > 0) out += ", ";
      out += "{\"name\": " + JsonString(field.Name) + ", \"kind\": " + std::to_string(field.Kind) +
             ", \"options\": " + std::to_string(field.Options) + ", \"index\": " + JsonNumbers(OrderedIndexOf(field)) +
             "}";
    }
    out += "]}";
  }
  out += ", \"records\": [";
  for (size_t index = 0; index < image.records.size(); ++index) {
    const LiveRecord& record = image.records[index];
    if (index > 0) out += ", ";
    out += "{\"id\": " + std::to_string(record.id) + ", \"position\": " + std::to_string(record.position) +
           ", \"fields\": {";
    std::vector<std::pair<std::string, std::string>> fields;
    std::string reason;
    if (image.schema != nullptr && !RecordFields(image, record, fields, reason)) {
      std::fprintf(stderr, "apprepo: record %d does not decode: %s\n", record.id, reason.c_str());
      decoded = false;
    }
    for (size_t at = 0; at < fields.size(); ++at) {
      if (at > 0) out += ", ";
      out += JsonString(fields[at].first) + ": " + JsonString(fields[at].second);
    }
    out += "}}";
  }
  out += "]}";
  std::printf("%s\n", out.c_str());
  return decoded ? kExitOK : kExitProblemsFound;
}

int PrintText(const TableImage& image) {
  bool decoded = true;
  std::printf("file: %s (%zu bytes)\n", AnsiToUtf8(image.path).c_str(), image.bytes.size());
  if (image.empty) {
    std::printf("empty: a repository that holds nothing yet\n");
    return kExitOK;
  }
  if (!image.hasTrailer) return kExitOK;
  std::printf("trailer: index length %u, magic 0x%08X\n", image.indexLength, image.magic);
  if (!image.fault.empty() && image.schema == nullptr && image.storedCount == 0) return kExitOK;
  std::printf("counts: %d stored, %d removed, %d replaced\n", image.storedCount, image.removedCount,
              image.replacedCount);
  std::printf("LastID: %d\n", image.lastID);
  std::printf("StoredIDs: %s\n", TextNumbers(image.storedIDs).c_str());
  std::printf("RemovedIDs: %s\n", TextNumbers(image.removedIDs).c_str());
  std::printf("replacement map (ReplacedIDs -> CopyIDs):");
  if (image.replacedIDs.empty()) std::printf(" (none)");
  for (size_t slot = 0; slot < image.replacedIDs.size() && slot < image.copyIDs.size(); ++slot) {
    std::printf(" %d->%d", image.replacedIDs[slot], image.copyIDs[slot]);
  }
  std::printf("\nend offsets (%d-bit): %s\n", image.offsets64 ? kOffsetBits64 : kOffsetBits32,
              TextNumbers(image.ends).c_str());
  if (image.schema != nullptr) {
    std::printf("schema: table %s, %d fields\n", image.schema->TableName.c_str(), image.schema->FieldCount());
    for (size_t number = 0; number < image.schema->FieldList.size(); ++number) {
      const auto& field = image.schema->FieldList[number];
      std::printf("  %zu %s %s, options %s", number, field->Name.c_str(), FieldKindName(field->Kind).c_str(),
                  FieldOptionsText(field->Options).c_str());
      if (field->OrderedCount > 0) std::printf(", index %s", TextNumbers(OrderedIndexOf(*field)).c_str());
      std::printf("\n");
    }
  }
  std::printf("records: %zu live\n", image.records.size());
  for (const LiveRecord& record : image.records) {
    std::printf("  ID %d at position %d (%llu bytes)\n", record.id, record.position,
                static_cast<unsigned long long>(record.length));
    std::vector<std::pair<std::string, std::string>> fields;
    std::string reason;
    if (image.schema != nullptr && !RecordFields(image, record, fields, reason)) {
      std::printf("    does not decode: %s\n", reason.c_str());
      decoded = false;
    }
    for (const auto& [name, value] : fields) {
      std::printf(value.empty() ? "    %s:%s\n" : "    %s: %s\n", name.c_str(), value.c_str());
    }
  }
  return decoded ? kExitOK : kExitProblemsFound;
}

}  // namespace

int DumpCommand(const Arguments& given) {
  Arguments arguments = given;
  bool json = false;
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (*it == "--json") {
      json = true;
      it = arguments.erase(it);
    } else {
      ++it;
    }
  }
  if (arguments.size() > 1) return UsageError(kUsage);
  TableImage image;
  std::string error;
  if (!ReadTableImage(TableFileOf(arguments.empty() ? nullptr : &arguments[0]), image, error)) {
    std::fprintf(stderr, "apprepo: %s\n", AnsiToUtf8(error).c_str());
    return kExitNotAccessible;
  }
  const int printed = json ? PrintJson(image) : PrintText(image);
  if (!image.fault.empty()) {
    std::fprintf(stderr, "apprepo: %s: %s\n", AnsiToUtf8(image.path).c_str(), image.fault.c_str());
    return kExitProblemsFound;
  }
  return printed;
}

}  // namespace apprepo::cli
