#include "bigtable/TableFile.h"

namespace apprepo {
namespace tablefile {

FileHandle Open(const std::string& path, FileShare share, OpenFailure* failure) {
  return OpenExistingFile(path, true, share, failure);
}

FileHandle OpenForReading(const std::string& path, FileShare share, OpenFailure* failure) {
  return OpenExistingFile(path, false, share, failure);
}

FileHandle OpenWaiting(const std::string& path, bool readWrite, FileShare share, OpenFailure* failure) {
  return OpenExistingFile(path, readWrite, share, failure, SharingWait::UntilDeadline);
}

FileHandle CreateExclusive(const std::string& path, FileShare share, OpenFailure* failure) {
  return CreateExclusiveFile(path, share, failure);
}

FileHandle Create(const std::string& path) {
  std::string reason;
  FileHandle file = CreateNewFile(path, nullptr, &reason);
  if (!file.IsOpen()) throw EOSError("CreateFile", path, reason);
  return file;
}

void Write(FileHandle& file, const void* data, size_t n) {
  // An empty write returns before the handle is touched, so data may be null when n is 0.
  if (n == 0) return;
  file.Write(data, n);
}

int64_t Seek(FileHandle& file, int64_t offset, SeekOrigin origin) {
  const int64_t position = file.Seek(offset, origin);
  // LastErrorText must directly follow the failed call, before another system call can replace the
  // error.
  if (position < 0) throw EOSError("SetFilePointer", file.Path(), LastErrorText());
  return position;
}

void Truncate(FileHandle& file) { file.Truncate(); }

void PushToDisk(FileHandle& file) { file.FlushToDisk(); }

bool Delete(const std::string& path) { return DeleteFileAt(path); }

bool Rename(const std::string& from, const std::string& to, bool replaceExisting) {
  return RenameFile(from, to, replaceExisting);
}

bool ReplaceHeld(const std::string& from, const std::string& to) { return ReplaceHeldFile(from, to); }

bool ReplaceHeld(FileHandle& from, const std::string& to) { return ReplaceHeldFile(from, to); }

bool Discard(const std::string& path) { return DiscardFile(path); }

void PushFolder(const std::string& path) {
  if (!PushFolderToDisk(path)) throw EOSError("FlushFileBuffers", path, LastErrorText());
}

}  // namespace tablefile
}  // namespace apprepo
