// A record table file read into memory and taken apart the way the engine opens it: trailer,
// index, schema block, end offsets and live records. Nothing is ever written, and the engine's
// repairs on opening (rebuilding an index) are not made: the image shows the file as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buffers/IntArray.h"
#include "schema/TableSchema.h"

namespace apprepo::cli {

// A live record: its ID and where its current data lies.
struct LiveRecord {
  int32_t id = 0;
  int32_t position = 0;  // of its current data (a replaced record's copy)
  uint64_t start = 0;    // byte offset of the data in the file
  uint64_t length = 0;
};

struct TableImage {
  std::string path;   // the host file
  std::string bytes;  // the whole file

  // Trailer.
  bool hasTrailer = false;
  uint32_t indexLength = 0;
  uint32_t magic = 0;
  uint64_t indexStart = 0;

  // Index, in the order of the file. Arrays hold exactly their counts.
  int32_t storedCount = 0;
  int32_t removedCount = 0;
  int32_t replacedCount = 0;
  int32_t lastID = 0;
  TIntegerDynArray storedIDs, removedIDs, replacedIDs, copyIDs;
  bool offsets64 = false;
  std::vector<uint64_t> ends;
  std::unique_ptr<TTableSchema> schema;  // null until the schema block was read
  uint64_t indexEnd = 0;                 // where reading the index stopped

  // Derived from the index: every live record by ascending ID.
  std::vector<LiveRecord> records;

  // Set when the file is empty: a repository that holds nothing yet.
  bool empty = false;
  // The first reason the engine would not open the file (empty when it would).
  std::string fault;
};

// The host file a dump or check reads: the argument (a Windows path maps as the library maps
// it), or the repository when there is none.
std::string TableFileOf(const std::string* argument);

// Reads the file at hostPath and fills the image as far as the file allows: everything when
// fault stays empty. False (with the system's reason in error) when the file cannot be read.
bool ReadTableImage(const std::string& hostPath, TableImage& image, std::string& error);

// The record's bytes. Requires: the record comes from image.records.
inline const uint8_t* RecordData(const TableImage& image, const LiveRecord& record) {
  return reinterpret_cast<const uint8_t*>(image.bytes.data()) + record.start;
}

// Name of a field kind ("fkUTF8Text"), or "kind N" for a code that names none.
std::string FieldKindName(uint32_t kind);
// The options as words ("indexed unique"), "none" for 0.
std::string FieldOptionsText(uint32_t options);
// The value of field in a complete record, as UTF-8 text (binary kinds in hexadecimal).
// Requires: record is a checked record of the image's schema.
std::string FieldText(const TTableFieldProperties& field, const uint8_t* record, uint32_t length);

}  // namespace apprepo::cli
