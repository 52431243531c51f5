// The big table's file operations with its error reporting: a failed write, seek, truncate or
// push raises EOSError naming the file. Tests reach every one of them through the platform's
// fault seam (platform/FileFaults.h).
#pragma once

#include <cstdint>
#include <string>

#include "buffers/Streams.h"
#include "platform/Platform.h"

namespace apprepo {

namespace tablefile {

// Opens an existing file for reading and writing with the sharing; a closed handle on failure.
FileHandle Open(const std::string& path, FileShare share, OpenFailure* failure = nullptr);
// Opens an existing file for reading only with the sharing; a closed handle on failure.
FileHandle OpenForReading(const std::string& path, FileShare share, OpenFailure* failure = nullptr);
// Open and OpenForReading for the table file itself: a holder is waited for until the thread's
// sharing deadline (ScopedSharingWait), in the system's queue.
FileHandle OpenWaiting(const std::string& path, bool readWrite, FileShare share, OpenFailure* failure);
// Creates the file with the sharing only when none is at the path (failure Exists otherwise).
FileHandle CreateExclusive(const std::string& path, FileShare share, OpenFailure* failure);
// Creates (or truncates) a file with no sharing. Raises EOSError naming the file and the reason.
FileHandle Create(const std::string& path);
// Writes all n bytes at the file position. Raises EOSError on a failed or short write.
void Write(FileHandle& file, const void* data, size_t n);
// Moves the file position to offset from origin. Raises EOSError on failure.
int64_t Seek(FileHandle& file, int64_t offset, SeekOrigin origin);
// Cuts the file at its position. Raises EOSError.
void Truncate(FileHandle& file);
// Pushes the file to the disk. Raises EOSError.
void PushToDisk(FileHandle& file);
// Deletes a file; false when it could not.
bool Delete(const std::string& path);
// Renames from to to; with replaceExisting an existing target is replaced in one step. False when
// it could not.
bool Rename(const std::string& from, const std::string& to, bool replaceExisting);
// Puts from in to's place while the caller holds both (ReplaceHeldFile). False when it could not.
bool ReplaceHeld(const std::string& from, const std::string& to);
// ReplaceHeld for the file that from holds, which then names it by to.
bool ReplaceHeld(FileHandle& from, const std::string& to);
// Deletes a leftover of the table's own (DiscardFile); true when none is at the path afterwards.
bool Discard(const std::string& path);
// Pushes the folder holding path to the disk, so that its new or renamed names last. Raises
// EOSError.
void PushFolder(const std::string& path);

}  // namespace tablefile

// The stream a table's writers write through: every byte reaches the file by tablefile::Write.
// It neither owns nor closes the file.
class TTableFileStream : public TStream {
 public:
  explicit TTableFileStream(FileHandle& file) : file_(file) {}
  void Write(const uint8_t* data, size_t n) override { tablefile::Write(file_, data, n); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    return tablefile::Seek(file_, offset, origin);
  }

 private:
  FileHandle& file_;
};

}  // namespace apprepo
