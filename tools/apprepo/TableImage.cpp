#include "TableImage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

TableClass ClassOfMagic(uint32_t magic) {
  switch (magic) {
    case kBigTableMagic: return TableClass::Plain;
    case kBigTableStringMagic: return TableClass::Keyed;
    case kRecordTableMagic: return TableClass::Record;
    case kMetaDataTableMagic: return TableClass::MetaData;
    default: return TableClass::Unknown;
  }
}

// Reads an array of exactly count entries; false when the file holds another count.
bool ReadIDs(TFileBufferReader& reader, int32_t count, TIntegerDynArray& values) {
  if (reader.GetVarUInt32Array(values) != count) return false;
  values.resize(static_cast<size_t>(count));
  return true;
}

// Reads a string list of exactly count strings; false when the file holds another count.
bool ReadStrings(TFileBufferReader& reader, int32_t count, std::vector<std::string>& values) {
  if (reader.GetStringList(values) != count) return false;
  values.resize(static_cast<size_t>(count));
  return true;
}

// Reads the section of the class that wrote the file, as the class reads it on opening; sets fault
// where it would refuse the file. item names what is being read, for an error raised meanwhile.
void ReadSection(TableImage& image, TFileBufferReader& reader, std::string& item) {
  const int32_t live = image.storedCount - image.removedCount - image.replacedCount;
  const bool keyed = image.tableClass == TableClass::Keyed;
  if ((keyed || image.tableClass == TableClass::MetaData) && live < 0) {
    image.fault = "the counts leave " + std::to_string(live) + " live records";
    return;
  }
  switch (image.tableClass) {
    case TableClass::Keyed:
      item = "the key IDs";
      if (!ReadIDs(reader, live, image.keyIDs)) {
        image.fault = "the key IDs are not one for each of the " + std::to_string(live) + " live records";
        return;
      }
      item = "the keys";
      if (!ReadStrings(reader, live, image.keys)) image.fault = "the keys are not as many as the key IDs";
      return;
    case TableClass::Record:
    case TableClass::MetaData: {
      item = "the schema block";
      image.schema = std::make_unique<TTableSchema>(kPlaceholderTableName);
      // A record table's indexes hold positions of the data area, a metadata table's indexes
      // into its metadata records.
      image.schema->LoadSchema(reader, image.tableClass == TableClass::Record ? image.storedCount : live);
      if (image.tableClass == TableClass::Record) return;
      item = "the metadata records";
      if (!ReadStrings(reader, live, image.metaRecords)) {
        image.fault = "the metadata records are not one for each of the " + std::to_string(live) + " live records";
        return;
      }
      item = "the metadata IDs";
      if (!ReadIDs(reader, live, image.metaIDs)) image.fault = "the metadata IDs are not as many as the metadata records";
      return;
    }
    default:
      return;
  }
}

// LastID, the ID lists and the end offsets; sets fault where the engine would stop.
void ReadTail(TableImage& image, TFileBufferReader& reader, std::string& item) {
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
  image.tailRead = true;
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
    image.countsRead = true;
    ReadSection(image, reader, item);
    image.indexEnd = static_cast<uint64_t>(reader.Tell());
    if (!image.fault.empty()) return;
    if (image.storedCount > 0) {
      ReadTail(image, reader, item);
      image.indexEnd = static_cast<uint64_t>(reader.Tell());
    }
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

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

const char* TableClassName(TableClass tableClass) {
  switch (tableClass) {
    case TableClass::Plain: return MagicOwnerClass(kBigTableMagic);
    case TableClass::Keyed: return MagicOwnerClass(kBigTableStringMagic);
    case TableClass::Record: return MagicOwnerClass(kRecordTableMagic);
    case TableClass::MetaData: return MagicOwnerClass(kMetaDataTableMagic);
    default: return "an unknown class";
  }
}

std::string TableFileOf(const std::string& argument) {
  return HostPath(!argument.empty() ? argument : GetRepositoryPath());
}

bool ReadTableImage(const std::string& hostPath, TableImage& image, std::string& error) {
  image = TableImage();
  image.path = hostPath;
  std::error_code ignored;
  if (std::filesystem::is_directory(hostPath, ignored)) {
    error = hostPath + " is a folder, not a table file";
    return false;
  }
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    error = "cannot open " + hostPath;
    return false;
  }
  try {
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& failure) {
    error = "cannot read " + hostPath + ": " + failure.what();
    return false;
  }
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
  image.tableClass = ClassOfMagic(image.magic);
  if (image.tableClass == TableClass::Unknown) {
    image.fault = "the trailer's magic " + Hex32(image.magic) + " is no big table class's";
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

}  // namespace apprepo::cli
