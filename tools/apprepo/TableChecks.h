// The checks of check: each adds one line per problem it finds in an image whose index was read
// without fault.
#pragma once

#include <string>
#include <vector>

#include "TableImage.h"

namespace apprepo::cli {

using Problems = std::vector<std::string>;

// Field names: none reserved for the record ID, none twice. Requires: image.schema.
void CheckSchema(const TableImage& image, Problems& problems);
// Every live record's current data is stored; a record table's records decode under the schema,
// exactly to their length, and its field indexes hold each live record's position once, in order
// of value.
void CheckRecords(const TableImage& image, Problems& problems);
// A keyed table's keys ascend by unsigned bytes and name each live record exactly once.
void CheckKeys(const TableImage& image, Problems& problems);
// A metadata table's IDs ascend and name each live record exactly once, its metadata records
// decode, and its field indexes hold each metadata record's index once, in order of value.
void CheckMetaRecords(const TableImage& image, Problems& problems);

// Every problem the checks above find, or the fault that stops the engine opening the file.
Problems TableProblems(const TableImage& image);
// Why a sound, non-empty table file is no register (another class, or records without a PID),
// naming what it is; empty when it may be one.
std::string ForeignTableReason(const TableImage& image);

}  // namespace apprepo::cli
