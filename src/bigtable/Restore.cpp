// A table file put back from a copy, by the rewrite's own rename: any other process sees the old
// file or the copy, never a file being written, and no journal of the old file outlives it.
#include "bigtable/BigTable.h"
#include "bigtable/TableFile.h"

namespace apprepo {

void TBigTable::ReplaceFileWith(std::string_view bytes) {
  Check(IsOpen() && ShareOfOpenMode(OpenMode) == FileShare::None && !Dirty && !stagedOldFile_.IsOpen(),
        "TBigTable.ReplaceFileWith: the table must be held alone, with nothing pending");
  const std::string newPath = TablePath + kRewriteSuffix;
  tablefile::Delete(newPath);
  apprepo::FileHandle newFile = tablefile::Create(newPath);
  // The copy is the table from now on: it keeps the old one's owner and mode.
  CopyOwnerAndMode(FileHandle, newFile);
  try {
    tablefile::Write(newFile, bytes.data(), bytes.size());
    tablefile::PushToDisk(newFile);
    Reader.Detach();
    keptIndex_.reset();
    PutRewrittenFileInPlace();
  } catch (...) {
    newFile.Close();
    tablefile::Delete(newPath);
    if (!Reader.Attached()) Reader.Attach(FileHandle);
    throw;
  }
  FileHandle.Close();
  newFile.SetPath(TablePath);
  AdoptFile(std::move(newFile));
  // As after a rewrite: the new name lasts a power cut only once the folder is pushed.
  tablefile::PushFolder(TablePath);
  if (!IsOpen()) throw EOSError("Restore", TablePath, "the restored file could not be read again");
}

}  // namespace apprepo
