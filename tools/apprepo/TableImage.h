// A big table file read into memory and taken apart by the engine's own decoder of the index
// (bigtable/IndexDecoder.h): trailer, index with the section of the class that wrote it, end
// offsets and live records. Nothing is ever written, and the engine's repairs on opening
// (rebuilding an index) are not made: the image shows the file as it is, and fault says why the
// engine would refuse it.
#pragma once

#include <cstdio>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/IntArray.h"
#include "schema/TableSchema.h"

namespace apprepo::cli {

// The class that wrote a file, by the magic of its trailer.
enum class TableClass : uint8_t {
  Unknown,   // no trailer, or a magic outside the family
  Plain,     // TBigTable: no section
  Keyed,     // TBigTableString: keys and key IDs
  Record,    // TBigTableRecord: the schema block
  MetaData,  // TBigTableMetaData: the schema block, metadata records and their IDs
};

// A live record: its ID and where its current data lies.
struct LiveRecord {
  int32_t id = 0;
  int32_t position = 0;  // of its current data (a replaced record's copy); -1 when that is not stored
  uint64_t start = 0;    // byte offset of the data in the file
  uint64_t length = 0;   // 0 as well when the data lies outside the data area
};

struct TableImage {
  std::string path;   // the host file
  std::string bytes;  // the whole file

  // Trailer.
  bool hasTrailer = false;
  uint32_t indexLength = 0;
  uint32_t magic = 0;
  TableClass tableClass = TableClass::Unknown;
  uint64_t indexStart = 0;

  // Index, in the order of the file. Arrays hold exactly their counts.
  bool countsRead = false;  // the three counts were read and found to fit
  int32_t storedCount = 0;
  int32_t removedCount = 0;
  int32_t replacedCount = 0;
  int32_t lastID = 0;
  TIntegerDynArray storedIDs, removedIDs, replacedIDs, copyIDs;
  bool offsets64 = false;
  std::vector<uint64_t> ends;
  // Keyed tables: the keys in the order of the file, each beside the ID of its record.
  std::vector<std::string> keys;
  TIntegerDynArray keyIDs;
  // Record and metadata tables: null until the schema block was read. A metadata table's field
  // indexes hold indexes into metaRecords.
  std::unique_ptr<TTableSchema> schema;
  // Metadata tables: one record of the schema per live record (empty: the default record), in the
  // order of metaIDs.
  std::vector<std::string> metaRecords;
  TIntegerDynArray metaIDs;
  // Whether the part of the index after the section was read; the engine skips it when nothing
  // is stored.
  bool tailRead = false;
  uint64_t indexEnd = 0;  // where reading the index stopped

  // Derived from the index: every live record by ascending ID.
  std::vector<LiveRecord> records;

  // Set when the file is empty: a table that holds nothing yet.
  bool empty = false;
  // The first reason the engine would not open the file as the class of its trailer (empty when
  // it would): the decoder's answer, or what the class refuses on opening.
  std::string fault;
};

// The host file a dump or check reads: the argument (a Windows path maps as the library maps
// it), or the repository when there is none.
std::string TableFileOf(const std::string& argument);

// The argument that makes dump and check read standard input.
inline constexpr const char* kStandardInput = "-";
// The largest table file the library reads (its reader maps at most this many bytes): standard
// input, a device or a file is read up to it and refused when it holds more.
inline constexpr size_t kLargestTableFile = 2147483647;
// Appends what stream holds, up to its end, to bytes; false with the reason in error when more
// than limit bytes come (bytes then holds limit + 1 at most) or the stream fails.
bool ReadStreamUpTo(std::FILE* stream, size_t limit, std::string& bytes, std::string& error);

// Reads the file at hostPath (standard input for kStandardInput) and fills the image as far as the file allows: everything when
// fault stays empty. False (with the system's reason in error) when the file cannot be read.
bool ReadTableImage(const std::string& hostPath, TableImage& image, std::string& error);
// ReadTableImage's first half: only the bytes (and the path), nothing decoded yet.
bool ReadTableBytes(const std::string& hostPath, TableImage& image, std::string& error);
// Fills the image from the bytes it holds already (image.path names them in messages), as
// ReadTableImage does; hostPath, when given, is a file holding the same bytes for the decoder.
bool DecodeTableImage(TableImage& image, std::string& error, const std::string& hostPath = {});

// The data of a live record. Requires: the record comes from image.records.
inline std::string_view RecordBytes(const TableImage& image, const LiveRecord& record) {
  return std::string_view(image.bytes).substr(record.start, record.length);
}

// The table class's name ("TBigTableRecord"), or "an unknown class".
const char* TableClassName(TableClass tableClass);
// The magic as 0xA5A50001.
std::string Hex32(uint32_t value);

}  // namespace apprepo::cli
