#include "TableImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "bigtable/BigTable.h"
#include "bigtable/IndexDecoder.h"
#include "bigtable/TableMagics.h"
#include "buffers/FileBufferReader.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

// A placeholder for the schema's constructor; the schema block brings the real name.
constexpr const char* kPlaceholderTableName = "Table";

// Shifts single bytes together, so neither the host's byte order nor alignment matters: 01 00 A5
// A5 gives 0xA5A50001. The unsigned view keeps bytes from 0x80 up from being sign-extended. The
// caller must make sure that four bytes exist from at on.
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

// Reads the section of the class that wrote the file, as the class reads it on opening.
void ReadSection(TableImage& image, TFileBufferReader& reader, TDecodedIndex& counts) {
  const int32_t live = counts.LiveCount();
  switch (image.tableClass) {
    case TableClass::Keyed: {
      // Named before the read starts, so that when it throws, ReadIndex can put the part in front
      // of the reason.
      counts.part = "the keys and their IDs";
      const auto count = static_cast<size_t>(ReadKeyedSection(reader, live, image.keyIDs, image.keys));
      // Cut to the count the reader returned, because SectionFault and the checks take the size of
      // these arrays as their count.
      image.keyIDs.resize(count);
      image.keys.resize(count);
      return;
    }
    case TableClass::Record:
    case TableClass::MetaData:
      counts.part = "the schema block";
      image.schema = std::make_unique<TTableSchema>(kPlaceholderTableName);
      // A record table's indexes hold positions of the data area, a metadata table's indexes
      // into its metadata records.
      image.schema->LoadSchema(reader, image.tableClass == TableClass::Record ? counts.storedCount : live);
      // The reader moves forward through the file, so the metadata records can be read only after
      // the schema block in front of them.
      if (image.tableClass == TableClass::MetaData) {
        counts.part = "the metadata records and their IDs";
        const auto count = static_cast<size_t>(ReadMetaSection(reader, live, image.metaRecords, image.metaIDs));
        image.metaRecords.resize(count);
        image.metaIDs.resize(count);
      }
      return;
    default:
      return;
  }
}

// What the class checks once the index is read: its section against the live records.
std::string SectionFault(const TableImage& image, const TDecodedIndex& index) {
  const TIntegerDynArray live = LiveIDsOf(index);
  const auto liveCount = static_cast<int32_t>(live.size());
  switch (image.tableClass) {
    case TableClass::Keyed:
      return KeysFault(image.keys, image.keyIDs, static_cast<int32_t>(image.keyIDs.size()), live, liveCount);
    case TableClass::MetaData:
      return MetaIDsFault(image.metaIDs, static_cast<int32_t>(image.metaIDs.size()), live, liveCount);
    // Record tables end here too: ReadTableImage judges their field indexes later, through
    // KeptIndexFault and RebuildFault.
    default:
      return {};
  }
}

// Reads the index with the engine's decoder, from the file itself as the engine maps it; sets
// fault where the engine would refuse the file.
void ReadIndex(TableImage& image, const std::string& source) {
  // Shares reading and writing, as the handle WithJournalNotice keeps open on the same file does,
  // so that the two opens do not exclude each other.
  FileHandle file = OpenExistingFile(source, false, FileShare::ReadWrite);
  TFileBufferReader reader;
  // Declared outside the try: after an exception, part still names what was being read, and the
  // counts and arrays decoded so far can still be copied.
  TDecodedIndex index;
  try {
    if (!file.IsOpen() || !reader.Attach(file)) {
      image.fault = "the file cannot be read as the library reads it";
      return;
    }
    // The section lies in the middle of the index and its layout depends on the class, so the
    // decoder hands the reader over for it and goes on with the tail afterwards.
    image.fault = DecodeIndex(reader, image.magic, [&image](TFileBufferReader& section, TDecodedIndex& counts) {
      ReadSection(image, section, counts);
    }, index);
    if (image.fault.empty()) image.fault = SectionFault(image, index);
  } catch (const std::exception& error) {
    image.fault = std::string(index.part) + ": " + error.what();
    // A section cut short is not shown in part: keys beside the wrong IDs mislead.
    image.keys.clear();
    image.keyIDs.clear();
    image.metaRecords.clear();
    image.metaIDs.clear();
  }
  // Copied after a fault as well, so that a damaged file still shows what was decoded; countsRead
  // tells whether the counts fit.
  image.countsRead = index.countsRead;
  image.storedCount = index.storedCount;
  image.removedCount = index.removedCount;
  image.replacedCount = index.replacedCount;
  image.lastID = index.lastID;
  image.storedIDs = std::move(index.storedIDs);
  image.removedIDs = std::move(index.removedIDs);
  image.replacedIDs = std::move(index.replacedIDs);
  image.copyIDs = std::move(index.copyIDs);
  image.offsets64 = index.ends64;
  image.tailRead = index.tailRead;
  image.indexEnd = static_cast<uint64_t>(index.indexEnd);
  if (index.tailRead) {
    for (int32_t position = 0; position < index.storedCount; ++position) image.ends.push_back(index.EndAt(position));
  }
  image.indexStart = static_cast<uint64_t>(index.indexStart);
}

// The live records by ascending ID. Works on any index, sorted or not: a damaged one gives what
// it names, and check says what is wrong with it.
void FindLiveRecords(TableImage& image) {
  const std::set<int32_t> removed(image.removedIDs.begin(), image.removedIDs.end());
  const std::set<int32_t> copies(image.copyIDs.begin(), image.copyIDs.end());
  std::map<int32_t, int32_t> copyOf;  // record ID -> storage ID of its current copy
  // Pairs the two arrays slot by slot, so copyIDs must be as long as replacedIDs. If an ID is
  // listed twice, the later slot wins.
  for (size_t slot = 0; slot < image.replacedIDs.size(); ++slot) copyOf[image.replacedIDs[slot]] = image.copyIDs[slot];
  std::map<int32_t, int32_t> positionOf;  // storage ID -> first position holding it
  for (int32_t position = 0; position < image.storedCount; ++position) {
    positionOf.emplace(image.storedIDs[static_cast<size_t>(position)], position);
  }
  // Example: stored IDs 1, 2, 3, 4 with 2 removed and 3 replaced by copy 4. Position 0 gives
  // record 1, position 1 is skipped, position 2 gives record 3 with its data at position 3, and
  // position 3 is skipped as a copy.
  for (int32_t position = 0; position < image.storedCount; ++position) {
    const int32_t id = image.storedIDs[static_cast<size_t>(position)];
    if (removed.count(id) != 0 || copies.count(id) != 0) continue;
    LiveRecord record;
    record.id = id;
    record.position = position;
    const auto copy = copyOf.find(id);
    if (copy != copyOf.end()) {
      const auto copyPosition = positionOf.find(copy->second);
      // With -1 the start and length stay 0, so RecordBytes gives an empty view, and CheckRecords
      // reports the record.
      record.position = copyPosition != positionOf.end() ? copyPosition->second : -1;
    }
    if (record.position >= 0) {
      // Only end offsets are stored, so data starts where the previous position's ends: with ends
      // 10 and 25, position 1 starts at 10 and is 15 bytes long.
      const uint64_t start = record.position == 0 ? 0 : image.ends[static_cast<size_t>(record.position) - 1];
      const uint64_t end = image.ends[static_cast<size_t>(record.position)];
      // Data outside the data area is left out here; check reports the offsets.
      if (start <= end && end <= image.indexStart) {
        // The test above also keeps this unsigned subtraction from wrapping when the offsets
        // descend.
        record.start = start;
        record.length = end - start;
      }
    }
    image.records.push_back(record);
  }
  std::sort(image.records.begin(), image.records.end(),
            [](const LiveRecord& a, const LiveRecord& b) { return a.id < b.id; });
}

// Why the class could not rebuild an incomplete field index on opening, as it would.
std::string RebuildFault(TableImage& image) {
  // Plain and keyed tables have no schema, hence no field index to rebuild.
  if (image.schema == nullptr) return {};
  TTableSchema& schema = *image.schema;
  TIntegerDynArray entries;
  std::map<int32_t, std::string_view> data;  // entry -> its record
  if (image.tableClass == TableClass::Record) {
    // A record table's indexes hold the positions of the live records' data.
    for (const LiveRecord& record : image.records) data.emplace(record.position, RecordBytes(image, record));
  } else {
    for (size_t index = 0; index < image.metaRecords.size(); ++index) {
      // An empty record stays empty here, and the getter below answers null with length 0 for it;
      // CheckMetaRecords puts the default record in its place instead.
      data.emplace(static_cast<int32_t>(index), image.metaRecords[index]);
    }
  }
  // The map is ordered, so the entries come out ascending and without duplicates.
  for (const auto& entry : data) entries.push_back(entry.first);
  schema.RecordGetter = [&data](int32_t entry, std::string&, uint32_t& length) -> const uint8_t* {
    const auto found = data.find(entry);
    length = found != data.end() ? static_cast<uint32_t>(found->second.size()) : 0;
    return length == 0 ? nullptr : reinterpret_cast<const uint8_t*>(found->second.data());
  };
  std::string fault = IndexRebuildFault(schema, entries, static_cast<int32_t>(entries.size()));
  // The getter refers to the local data map, while the schema lives on in the image, so it must
  // not stay set after this function.
  schema.RecordGetter = nullptr;
  return fault;
}

}  // namespace

// Pads to eight digits: 26 gives 0x0000001A. The ten characters and the terminator fit the buffer.
std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The counterpart of ClassOfMagic: a class added to one needs its case in the other.
const char* TableClassName(TableClass tableClass) {
  switch (tableClass) {
    case TableClass::Plain: return MagicOwnerClass(kBigTableMagic);
    case TableClass::Keyed: return MagicOwnerClass(kBigTableStringMagic);
    case TableClass::Record: return MagicOwnerClass(kRecordTableMagic);
    case TableClass::MetaData: return MagicOwnerClass(kMetaDataTableMagic);
    default: return "an unknown class";
  }
}

// The result for "-" must still equal kStandardInput, since ReadTableImage recognises standard
// input by comparing the path it is given.
std::string TableFileOf(const std::string& argument) {
  return HostPath(!argument.empty() ? argument : GetRepositoryPath());
}

bool ReadStreamUpTo(std::FILE* stream, size_t limit, std::string& bytes, std::string& error) {
  char chunk[1 << 16];
  try {
    for (;;) {
      // One byte past the limit tells a stream that ends there from one that goes on.
      const size_t room = limit - std::min(limit, bytes.size()) + 1;
      const size_t got = std::fread(chunk, 1, std::min(room, sizeof chunk), stream);
      bytes.append(chunk, got);
      if (bytes.size() > limit) {
        error = "holds more than the " + std::to_string(limit) + " bytes of the largest table file the library reads";
        return false;
      }
      if (got == 0) break;
    }
  } catch (const std::bad_alloc&) {
    error = "does not fit in memory";
    return false;
  }
  if (std::ferror(stream)) {
    error = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ReadTableImage(const std::string& hostPath, TableImage& image, std::string& error) {
  if (!ReadTableBytes(hostPath, image, error)) return false;
  return DecodeTableImage(image, error, hostPath != kStandardInput ? hostPath : std::string());
}

bool ReadTableBytes(const std::string& hostPath, TableImage& image, std::string& error) {
  image = TableImage();
  image.path = hostPath;
  if (hostPath == kStandardInput) {
    image.path = "standard input";
    if (!ReadStreamUpTo(stdin, kLargestTableFile, image.bytes, error)) {
      error = "standard input " + error;
      image.bytes = std::string();
      return false;
    }
  } else {
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(hostPath, failure);
    if (status.type() == std::filesystem::file_type::not_found) {
      error = hostPath + ": no such file";
      return false;
    }
    if (status.type() == std::filesystem::file_type::directory) {
      error = hostPath + " is a folder, not a table file";
      return false;
    }
    errno = 0;
    std::FILE* in = std::fopen(hostPath.c_str(), "rb");
    if (in == nullptr) {
      error = "cannot open " + hostPath + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
      return false;
    }
    // A device may never end: it is read as far as the largest table file goes.
    const bool read = ReadStreamUpTo(in, kLargestTableFile, image.bytes, error);
    std::fclose(in);
    if (!read) {
      error = hostPath + " " + error;
      image.bytes = std::string();
      return false;
    }
  }
  return true;
}

bool DecodeTableImage(TableImage& image, std::string& error, const std::string& hostPath) {
  const uint64_t size = image.bytes.size();
  if (size == 0) {
    image.empty = true;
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
  if (!hostPath.empty()) {
    ReadIndex(image, hostPath);
  } else {
    // The decoder reads a file as the engine maps it: bytes of no file go to one for the while.
    std::error_code failure;
    const std::filesystem::path spool = std::filesystem::temp_directory_path(failure) /
                                        ("apprepo-stdin-" + std::to_string(std::random_device()()) + ".table");
    {
      std::ofstream out(spool, std::ios::binary | std::ios::trunc);
      out.write(image.bytes.data(), static_cast<std::streamsize>(image.bytes.size()));
      if (failure || !out.flush()) {
        error = "cannot keep " + image.path + " in " + spool.string();
        std::filesystem::remove(spool, failure);
        return false;
      }
    }
    ReadIndex(image, spool.string());
    std::filesystem::remove(spool, failure);
  }
  if (image.fault.empty()) FindLiveRecords(image);
  if (image.fault.empty() && image.tableClass == TableClass::Record && image.schema != nullptr) {
    image.fault = KeptIndexFault(*image.schema, image.storedIDs, image.storedCount, image.removedIDs,
                                 image.removedCount, image.replacedIDs, image.replacedCount);
  }
  if (image.fault.empty()) image.fault = RebuildFault(image);
  return true;
}

}  // namespace apprepo::cli
