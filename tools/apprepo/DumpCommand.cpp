// dump: everything a big table file holds, as text or as one JSON object.
#include <algorithm>
#include <cstdio>
#include <string>

#include "CliText.h"
#include "TableCommands.h"
#include "TableValues.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

// Prints a table image that is already in memory, either as labelled text or as one JSON object;
// DumpTable picks the form. Both forms hand schema records to Decode, which reports a bad record
// on stderr and lets the dump go on. The failures gather in a decoded flag, which Finish weighs
// together with the image's own fault to give the exit code. The text form stops at the first part
// of the file that was not read, while the JSON form writes what the image holds in any case.
constexpr int kOffsetBits32 = 32;
constexpr int kOffsetBits64 = 64;
// The text dump shows this many bytes of a record's data; --json shows all.
constexpr size_t kDataPreviewBytes = 32;

template <class Values>
std::string TextNumbers(const Values& values) {
  // An empty list still prints something, so its label is not left bare; 3, 1, 2 prints as "3 1
  // 2".
  if (values.empty()) return "(none)";
  std::string out;
  for (size_t index = 0; index < values.size(); ++index) {
    if (index > 0) out += ' ';
    out += std::to_string(values[index]);
  }
  return out;
}

// The meaningful entries of a field's ordered index.
TIntegerDynArray OrderedIndexOf(const TTableFieldProperties& field) {
  // The stored count is held between 0 and the entries present, so the end iterator stays inside
  // the vector: a count of 5 over 3 entries takes 3, a count of -1 takes none.
  const size_t count = std::min(static_cast<size_t>(std::max(field.OrderedCount, 0)), field.OrderedIndex.size());
  return TIntegerDynArray(field.OrderedIndex.begin(), field.OrderedIndex.begin() + static_cast<std::ptrdiff_t>(count));
}

// Whether the data area holds records of the schema; the other classes hold opaque bytes.
bool RecordsFollowSchema(const TableImage& image) {
  // Decode dereferences the schema without a check, so this test, or an equal one on the schema,
  // has to come before each call of it.
  return image.tableClass == TableClass::Record && image.schema != nullptr;
}

// A record of the schema decoded; an error message on stderr and false when it does not decode.
bool Decode(const TableImage& image, std::string_view record, bool metadata, int32_t id,
            std::vector<FieldValue>& values) {
  std::string reason;
  // After a failure the callers still print values, so whatever DecodeRecord had put there is
  // shown next to the error.
  if (DecodeRecord(*image.schema, record, metadata, values, reason)) return true;
  PrintError(std::string(metadata ? "the metadata record of " : "record ") + std::to_string(id) +
             " does not decode: " + reason);
  return false;
}

int Finish(const TableImage& image, bool decoded) {
  // A fault of the image comes first and gives its own message. Without one, a false decoded
  // yields the same exit code silently, because Decode has already named each record.
  if (!image.fault.empty()) {
    PrintError(AnsiToUtf8(image.path) + ": " + image.fault);
    return kExitInvalidFile;
  }
  return decoded ? kExitOK : kExitInvalidFile;
}

// The JSON dump is written a member at a time, each record as it is decoded, so that memory
// follows the largest record rather than the file; the bytes are those of one document dumped at
// once (one line, no spaces, bytes that are no UTF-8 as U+FFFD).
class JsonStream {
 public:
  // The next member's name, after a comma when one came before.
  void Name(const char* name) {
    Put(first_ ? "{\"" : ",\"");
    first_ = false;
    Put(name);
    Put("\":");
  }
  void Value(const Json& value) { Put(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  template <class Numbers>
  void NumberArray(const Numbers& numbers) {
    Put("[");
    for (size_t index = 0; index < numbers.size(); ++index) {
      if (index > 0) Put(",");
      Put(std::to_string(numbers[index]));
    }
    Put("]");
  }
  // Arrays whose elements come one at a time.
  void BeginArray() {
    Put("[");
    firstElement_ = true;
  }
  void Element(const Json& value) {
    if (!firstElement_) Put(",");
    firstElement_ = false;
    Value(value);
  }
  void EndArray() { Put("]"); }
  void End() { Put(first_ ? "{}\n" : "}\n"); }

 private:
  static void Put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
  bool first_ = true;
  bool firstElement_ = true;
};

int DumpJson(const TableImage& image) {
  bool decoded = true;
  JsonStream out;
  out.Name("magic");
  out.Value(image.magic);
  out.Name("class");
  out.Value(image.tableClass == TableClass::Unknown ? nullptr : Json(TableClassName(image.tableClass)));
  out.Name("storedCount");
  out.Value(image.storedCount);
  out.Name("removedCount");
  out.Value(image.removedCount);
  out.Name("replacedCount");
  out.Value(image.replacedCount);
  out.Name("lastId");
  out.Value(image.lastID);
  out.Name("storedIds");
  out.NumberArray(image.storedIDs);
  out.Name("removedIds");
  out.NumberArray(image.removedIDs);
  out.Name("replacedIds");
  out.NumberArray(image.replacedIDs);
  out.Name("copyIds");
  out.NumberArray(image.copyIDs);
  out.Name("offsetWidth");
  out.Value(image.offsets64 ? kOffsetBits64 : kOffsetBits32);
  out.Name("ends");
  out.NumberArray(image.ends);
  out.Name("schema");
  if (image.schema == nullptr) {
    out.Value(nullptr);
  } else {
    Json fields = Json::array();
    for (const auto& field : image.schema->FieldList) {
      fields.push_back({{"name", field->Name},
                        {"kind", field->Kind},
                        {"options", field->Options},
                        {"index", OrderedIndexOf(*field)}});
    }
    out.Value({{"table", image.schema->TableName}, {"fields", fields}});
  }
  out.Name("records");
  out.BeginArray();
  for (const LiveRecord& record : image.records) {
    Json entry = {{"id", record.id}, {"position", record.position}, {"length", record.length}};
    std::vector<FieldValue> values;
    if (RecordsFollowSchema(image)) {
      decoded = Decode(image, RecordBytes(image, record), false, record.id, values) && decoded;
    } else {
      entry["data"] = HexBytes(RecordBytes(image, record));
    }
    entry["fields"] = FieldsJson(values);
    out.Element(entry);
  }
  out.EndArray();
  if (image.tableClass == TableClass::Keyed) {
    out.Name("keys");
    out.BeginArray();
    for (size_t slot = 0; slot < image.keys.size(); ++slot) {
      out.Element({{"key", image.keys[slot]}, {"id", image.keyIDs[slot]}});
    }
    out.EndArray();
  }
  if (image.tableClass == TableClass::MetaData && image.schema != nullptr) {
    out.Name("metaRecords");
    out.BeginArray();
    for (size_t index = 0; index < image.metaRecords.size(); ++index) {
      std::vector<FieldValue> values;
      decoded = Decode(image, image.metaRecords[index], true, image.metaIDs[index], values) && decoded;
      out.Element({{"id", image.metaIDs[index]}, {"index", index}, {"fields", FieldsJson(values)}});
    }
    out.EndArray();
  }
  out.End();
  return Finish(image, decoded);
}

void PrintValues(const std::vector<FieldValue>& values) {
  for (const FieldValue& value : values) {
    // An empty value ends at the colon, without a trailing space. PrintLine writes every byte,
    // where a printf with %s would stop at a zero byte.
    PrintLine("    " + value.field->Name + (value.text.empty() ? ":" : ": " + value.text));
  }
}

void PrintSchema(const TTableSchema& schema) {
  std::printf("schema: table %s, %d fields\n", schema.TableName.c_str(), schema.FieldCount());
  for (size_t number = 0; number < schema.FieldList.size(); ++number) {
    const auto& field = schema.FieldList[number];
    std::printf("  %zu %s %s, options %s", number, field->Name.c_str(), FieldKindName(field->Kind).c_str(),
                FieldOptionsText(field->Options).c_str());
    // The index part appears only for a positive count, so a field without one does not show
    // "(none)".
    if (field->OrderedCount > 0) std::printf(", index %s", TextNumbers(OrderedIndexOf(*field)).c_str());
    std::printf("\n");
  }
}

int DumpText(const TableImage& image) {
  bool decoded = true;
  std::printf("file: %s (%zu bytes)\n", AnsiToUtf8(image.path).c_str(), image.bytes.size());
  // An empty table counts as a success and returns before any of the later parts are touched.
  if (image.empty) {
    std::printf("empty: a table that holds nothing yet\n");
    return kExitOK;
  }
  // From here the output follows how far the file was read: trailer, counts, then the tail. Each
  // early return goes through Finish, so a recorded fault is still reported after the parts that
  // were printed.
  if (!image.hasTrailer) return Finish(image, decoded);
  std::printf("trailer: index length %u, magic %s (%s)\n", image.indexLength, Hex32(image.magic).c_str(),
              TableClassName(image.tableClass));
  if (!image.countsRead) return Finish(image, decoded);
  std::printf("counts: %d stored, %d removed, %d replaced\n", image.storedCount, image.removedCount,
              image.replacedCount);
  if (image.tableClass == TableClass::Keyed) {
    std::printf("keys: %zu\n", image.keys.size());
    for (size_t slot = 0; slot < image.keys.size(); ++slot) {
      PrintLine("  \"" + AnsiToUtf8(image.keys[slot]) + "\" -> ID " + std::to_string(image.keyIDs[slot]));
    }
  }
  if (image.schema != nullptr) PrintSchema(*image.schema);
  if (image.tableClass == TableClass::MetaData && image.schema != nullptr) {
    std::printf("metadata records: %zu\n", image.metaRecords.size());
    for (size_t index = 0; index < image.metaRecords.size(); ++index) {
      std::printf("  ID %d (index %zu, %zu bytes)\n", image.metaIDs[index], index, image.metaRecords[index].size());
      std::vector<FieldValue> values;
      decoded = Decode(image, image.metaRecords[index], true, image.metaIDs[index], values) && decoded;
      PrintValues(values);
    }
  }
  // Metadata records may already have failed to decode above, so the flag is passed on here
  // instead of answering success.
  if (!image.tailRead) {
    std::printf("nothing stored: the rest of the index is not read\n");
    return Finish(image, decoded);
  }
  std::printf("LastID: %d\n", image.lastID);
  std::printf("StoredIDs: %s\n", TextNumbers(image.storedIDs).c_str());
  std::printf("RemovedIDs: %s\n", TextNumbers(image.removedIDs).c_str());
  std::printf("replacement map (ReplacedIDs -> CopyIDs):");
  if (image.replacedIDs.empty()) std::printf(" (none)");
  // The two lists are read in step and the loop ends with the shorter one, so unequal lengths
  // cannot run past either; replaced ID 4 with copy ID 9 prints " 4->9".
  for (size_t slot = 0; slot < image.replacedIDs.size() && slot < image.copyIDs.size(); ++slot) {
    std::printf(" %d->%d", image.replacedIDs[slot], image.copyIDs[slot]);
  }
  std::printf("\nend offsets (%d-bit): %s\n", image.offsets64 ? kOffsetBits64 : kOffsetBits32,
              TextNumbers(image.ends).c_str());
  std::printf("records: %zu live\n", image.records.size());
  for (const LiveRecord& record : image.records) {
    const std::string_view data = RecordBytes(image, record);
    std::printf("  ID %d at position %d (%llu bytes)", record.id, record.position,
                static_cast<unsigned long long>(record.length));
    if (!RecordsFollowSchema(image)) {
      // substr stops at the end of shorter data, and the dots appear only when something was cut:
      // 32 bytes show whole, 40 bytes show the first 32 and "...".
      std::printf(": %s%s", HexBytes(data.substr(0, kDataPreviewBytes)).c_str(),
                  data.size() > kDataPreviewBytes ? "..." : "");
    }
    std::printf("\n");
    if (!RecordsFollowSchema(image)) continue;
    std::vector<FieldValue> values;
    decoded = Decode(image, data, false, record.id, values) && decoded;
    PrintValues(values);
  }
  return Finish(image, decoded);
}

}  // namespace

int DumpTable(const TableImage& image, bool json) { return json ? DumpJson(image) : DumpText(image); }

}  // namespace apprepo::cli
