// The whole register between an open repository table and its document form: read every
// application, or register every application of a document in one change.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "RegisterDocument.h"
#include "apprepo/AppRepoTable.h"

namespace apprepo::cli {

// Told the number of applications done so far, now and then, during a long transfer.
using TransferProgress = std::function<void(size_t done)>;

// Every application of the table, the most recently registered first, with every extension
// value. Raises what reading the table raises.
Register ReadRegister(TAppRepoTable& table, const TransferProgress& progress = {});

// How an import ended.
enum class ImportResult {
  Imported,  // the change is on disk
  Refused,   // the document does not fit this register (no room for its extension fields, or
             // too large for one change); nothing was changed
  Failed,    // the register refused a record or could not be written; nothing was changed
};

// Registers every application of the document in one change of the table, which the caller
// opened without sharing: first the extension fields the register lacks, in one change of the
// layout (fields without values leave every application as it was), then the applications, then
// one flush pushed to the disk. An application the register holds is overwritten as
// InstallAppToRepo does (the nine fields; of its extension values those the document names), a
// new one is added; the document's order is kept, its first application becoming the most recently
// registered. With replace every application the register held is deleted first, in the same change.
// When it does not end Imported the table is closed with nothing of the change written (use it
// no more), and reason says why in one line.
ImportResult ImportRegister(TAppRepoTable& table, const Register& content, bool replace, std::string& reason,
                            const TransferProgress& progress = {});

}  // namespace apprepo::cli
