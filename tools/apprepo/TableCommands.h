// dump and check, over a table file read into an image.
#pragma once

#include <string>

#include "TableImage.h"

namespace apprepo::cli {

// Reads the table file (the repository when file is empty) into image; false, with the message
// printed, when it cannot be read.
bool LoadTableImage(const std::string& file, TableImage& image);

// dump: everything the file holds, as text or as one JSON object.
int DumpTable(const TableImage& image, bool json);
// check: verifies the file beyond what opening it checks, and prints what is wrong.
int CheckTable(const TableImage& image);

}  // namespace apprepo::cli
