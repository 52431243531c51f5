#include "TableImage.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "bigtable/BigTable.h"
#include "bigtable/TableMagics.h"
#include "buffers/FileBufferReader.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

// A placeholder for the schema's constructor; the schema block brings the real name.
constexpr const char* kPlaceholderTableName = "Table";
// A table file larger than this cannot be mapped by the 32-bit library, nor read here.
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 31;

uint32_t LittleEndian32(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Reads an array of exactly count entries; false when the file holds another count.
bool ReadIDs(TFileBufferReader& reader, int32_t count, TIntegerDynArray& values) {
  const int32_t read = reader.GetVarUInt32Array(values);
  if (read != count) return false;
  values.resize(static_cast<size_t>(count));
  return true;
}

// Reads the index after the trailer was found sound; sets fault where the engine would stop.
void ReadIndex(TableImage& image) {
  TFileBufferReader reader;
  reader.AttachBytes(reinterpret_cast<const uint8_t*>(image.bytes.data()),
                     static_cast<uint32_t>(image.bytes.size()));
  reader.SeekTo(static_cast<int64_t>(image.indexStart));
  const uint64_t size = image.bytes.size();
  std::string item = "the counts";
  try {
    const uint32_t stored = reader.GetVarUInt32(), removed = reader.GetVarUInt32(), replaced = reader.GetVarUInt32();
    if (static_cast<int32_t>(stored) < 0 || stored < removed || stored < replaced || stored > size) {
      image.fault = "the counts do not fit: " + std::to_string(stored) + " stored, " + std::to_string(removed) +
                    " removed, " + std::to_string(replaced) + " replaced";
      return;
    }
    image.storedCount = static_cast<int32_t>(stored);
    image.removedCount = static_cast<int32_t>(removed);
    image.replacedCount = static_cast<int32_t>(replaced);

    item = "the schema block";
    image.schema = std::make_unique<TTableSchema>(kPlaceholderTableName);
    image.schema->LoadSchema(reader, image.storedCount);
    image.indexEnd = static_cast<uint64_t>(reader.Tell());
    // The rest of the index is not stored for a table without entries.
    if (image.storedCount == 0) return;

    item = "LastID";
    image.lastID = static_cast<int32_t>(reader.GetVarUInt32());
    if (image.lastID <= 0) {
      image.fault = "LastID is " + std::to_string(image.lastID) + ", not above 0";
      return;
    }
    struct List {
      const char* name;
      int32_t count;
      TIntegerDynArray& values;
    };
    for (const List& list : {List{"StoredIDs", image.storedCount, image.storedIDs},
                             List{"RemovedIDs", image.removedCount, image.removedIDs},
                             List{"ReplacedIDs", image.replacedCount, image.replacedIDs},
                             List{"CopyIDs", image.replacedCount, image.copyIDs}}) {
      item = list.name;
      if (!ReadIDs(reader, list.count, list.values)) {
        image.fault = std::string(list.name) + " does not hold " + std::to_string(list.count) + " entries";
        return;
      }
    }
    item = "the end offsets";
    image.offsets64 = reader.GetByte() != 0;
    if (image.offsets64) {
      if (reader.GetInt64Array(image.ends) != image.storedCount) {
        image.fault = "the 64-bit end offsets are not " + std::to_string(image.storedCount);
        return;
      }
      image.ends.resize(static_cast<size_t>(image.storedCount));
    } else {
      TIntegerDynArray ends32;
      if (reader.GetVarUInt32Array(ends32) != image.storedCount) {
        image.fault = "the 32-bit end offsets are not " + std::to_string(image.storedCount);
        return;
      }
      for (int32_t position = 0; position < image.storedCount; ++position) {
        image.ends.push_back(static_cast<uint32_t>(ends32[static_cast<size_t>(position)]));
      }
    }
    image.indexEnd = static_cast<uint64_t>(reader.Tell());
  } catch (const std::exception& error) {
    image.fault = item + ": " + error.what();
  }
}

// The live records by ascending ID. Works on any index, sorted or not: a damaged one gives what
// it names, and check says what is wrong with it.
void FindLiveRecords(TableImage& image) {
  const std::set<int32_t> removed(image.removedIDs.begin(), image.removedIDs.end());
  const std::set<int32_t> copies(image.copyIDs.begin(), image.copyIDs.end());
  std::map<int32_t, int32_t> copyOf;  // record ID -> storage ID of its current copy
  for (size_t slot = 0; slot < image.replacedIDs.size(); ++slot) copyOf[image.replacedIDs[slot]] = image.copyIDs[slot];
  std::map<int32_t, int32_t> positionOf;  // storage ID -> first position holding it
  for (int32_t position = 0; position < image.storedCount; ++position) {
    positionOf.emplace(image.storedIDs[static_cast<size_t>(position)], position);
  }
  for (int32_t position = 0; position < image.storedCount; ++position) {
    const int32_t id = image.storedIDs[static_cast<size_t>(position)];
    if (removed.count(id) != 0 || copies.count(id) != 0) continue;
    LiveRecord record;
    record.id = id;
    record.position = position;
    const auto copy = copyOf.find(id);
    if (copy != copyOf.end()) {
      const auto copyPosition = positionOf.find(copy->second);
      record.position = copyPosition != positionOf.end() ? copyPosition->second : -1;
    }
    if (record.position >= 0) {
      const uint64_t start = record.position == 0 ? 0 : image.ends[static_cast<size_t>(record.position) - 1];
      const uint64_t end = image.ends[static_cast<size_t>(record.position)];
      // Data outside the data area is left out here; check reports the offsets.
      if (start <= end && end <= image.indexStart) {
        record.start = start;
        record.length = end - start;
      }
    }
    image.records.push_back(record);
  }
  std::sort(image.records.begin(), image.records.end(),
            [](const LiveRecord& a, const LiveRecord& b) { return a.id < b.id; });
}

}  // namespace

std::string TableFileOf(const std::string* argument) {
  return HostPath(argument != nullptr ? *argument : GetRepositoryPath());
}

bool ReadTableImage(const std::string& hostPath, TableImage& image, std::string& error) {
  image = TableImage();
  image.path = hostPath;
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    error = "cannot open " + hostPath;
    return false;
  }
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + hostPath;
    return false;
  }
  const uint64_t size = image.bytes.size();
  if (size == 0) {
    image.empty = true;
    return true;
  }
  if (size >= kMaxImageBytes) {
    image.fault = "the file is 2 GiB or more, which the library cannot map";
    return true;
  }
  if (size < static_cast<uint64_t>(kMinTableFileSize)) {
    image.fault = "the file has " + std::to_string(size) + " bytes, fewer than " +
                  std::to_string(kMinTableFileSize) + ": the library replaces it with an empty one";
    return true;
  }
  image.hasTrailer = true;
  image.indexLength = LittleEndian32(image.bytes, size - kTrailerSize);
  image.magic = LittleEndian32(image.bytes, size - kTrailerSize + 4);
  if (image.magic != kRecordTableMagic) {
    const char* owner = MagicOwnerClass(image.magic);
    image.fault = "the trailer's magic " + Hex32(image.magic) + " is " +
                  (owner != nullptr ? std::string("that of ") + owner : std::string("no table class's")) +
                  ", not " + Hex32(kRecordTableMagic) + " of a record table";
    return true;
  }
  if (static_cast<int32_t>(image.indexLength) <= 0 || image.indexLength > size) {
    image.fault = "the trailer's index length " + std::to_string(image.indexLength) + " does not lie inside the " +
                  std::to_string(size) + "-byte file";
    return true;
  }
  image.indexStart = size - image.indexLength;
  ReadIndex(image);
  if (image.fault.empty()) FindLiveRecords(image);
  return true;
}

std::string FieldKindName(uint32_t kind) {
  static constexpr const char* kNames[] = {
      "fkNone",        "fkFlag",          "fkUnsigned8",     "fkUnsigned16",    "fkUnsigned24",
      "fkSigned32",    "fkSigned64",      "fkMoney",         "fkReal64",        "fkVarUnsigned32",
      "fkVarSigned32", "fkVarUnsigned64", "fkCP1252Text",    "fkUTF8Text",      "fkBytes",
      "fkBytesOutside", "fkVarSigned64"};
  static_assert(std::size(kNames) == kFieldKindCount);
  return kind < std::size(kNames) ? kNames[kind] : "kind " + std::to_string(kind);
}

std::string FieldOptionsText(uint32_t options) {
  if (options == 0) return "none";
  std::string text;
  const auto add = [&text](const char* word) { text += text.empty() ? word : std::string(" ") + word; };
  if ((options & FieldIndexed) != 0) add("indexed");
  if ((options & FieldUnique) != 0) add("unique");
  if ((options & FieldIgnoreCase) != 0) add("ignore-case");
  const uint32_t known = FieldIndexed | FieldUnique | FieldIgnoreCase;
  if ((options & ~known) != 0) add(Hex32(options & ~known).c_str());
  return text;
}

std::string FieldText(const TTableFieldProperties& field, const uint8_t* record, uint32_t length) {
  const uint8_t* value = field.Owner->FieldValueAt(record, length, &field);
  if (value == nullptr) return std::string();
  if (field.Kind == fkBytes || field.Kind == fkBytesOutside) {
    std::string hex;
    char digits[4];
    for (const char byte : field.ValueToText(value)) {
      std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
      hex += digits;
    }
    return hex;
  }
  // The library stores its texts in the ANSI code page of the program that wrote them.
  const std::string text = field.ValueToText(value);
  return field.Kind == fkUTF8Text ? AnsiToUtf8(text) : text;
}

}  // namespace apprepo::cli
