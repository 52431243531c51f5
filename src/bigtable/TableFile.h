// Every change the big table makes to files on disk passes through here, one place each: write,
// seek, truncate, push to disk, create, delete and rename. Tests inject failures through the hook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "buffers/Streams.h"
#include "platform/Platform.h"

namespace apprepo {

// The operations a fault hook is asked about.
enum class TableFileOp : uint8_t { Open, Create, Write, Seek, Truncate, PushToDisk, Delete, Rename };

namespace tablefile {

// Opens an existing file for reading and writing with the sharing; a closed handle on failure.
FileHandle Open(const std::string& path, FileShare share, OpenFailure* failure = nullptr);
// Creates (or truncates) a file with no sharing. Raises EOSError naming the file and the reason.
FileHandle Create(const std::string& path);
// Creates (or truncates) a file with no sharing; a closed handle on failure.
FileHandle TryCreate(const std::string& path, OpenFailure* failure = nullptr);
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

// Answers true for an operation that shall fail as the system would. Tests only.
using FaultHook = std::function<bool(TableFileOp op, const std::string& path)>;
// Installs the hook (an empty one removes it). Tests only; not thread-safe.
void SetFaultHookForTesting(FaultHook hook);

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
