#include "bigtable/TableFile.h"

#include <utility>

namespace apprepo {
namespace tablefile {
namespace {

constexpr const char* kInjectedFault = "injected fault";

FaultHook& Hook() {
  static FaultHook hook;
  return hook;
}

bool Injected(TableFileOp op, const std::string& path) {
  const FaultHook& hook = Hook();
  return hook && hook(op, path);
}

}  // namespace

void SetFaultHookForTesting(FaultHook hook) { Hook() = std::move(hook); }

FileHandle Open(const std::string& path, FileShare share, OpenFailure* failure) {
  if (Injected(TableFileOp::Open, path)) {
    if (failure != nullptr) *failure = OpenFailure::SharingViolation;
    return FileHandle();
  }
  return OpenExistingFile(path, true, share, failure);
}

FileHandle TryCreate(const std::string& path, OpenFailure* failure) {
  if (Injected(TableFileOp::Create, path)) {
    if (failure != nullptr) *failure = OpenFailure::Other;
    return FileHandle();
  }
  return CreateNewFile(path, failure);
}

FileHandle Create(const std::string& path) {
  if (Injected(TableFileOp::Create, path)) throw EOSError("CreateFile", path, kInjectedFault);
  std::string reason;
  FileHandle file = CreateNewFile(path, nullptr, &reason);
  if (!file.IsOpen()) throw EOSError("CreateFile", path, reason);
  return file;
}

void Write(FileHandle& file, const void* data, size_t n) {
  if (n == 0) return;
  if (Injected(TableFileOp::Write, file.Path())) throw EOSError("WriteFile", file.Path(), kInjectedFault);
  file.Write(data, n);
}

int64_t Seek(FileHandle& file, int64_t offset, SeekOrigin origin) {
  if (Injected(TableFileOp::Seek, file.Path())) throw EOSError("SetFilePointer", file.Path(), kInjectedFault);
  const int64_t position = file.Seek(offset, origin);
  if (position < 0) throw EOSError("SetFilePointer", file.Path(), LastErrorText());
  return position;
}

void Truncate(FileHandle& file) {
  if (Injected(TableFileOp::Truncate, file.Path())) throw EOSError("SetEndOfFile", file.Path(), kInjectedFault);
  file.Truncate();
}

void PushToDisk(FileHandle& file) {
  if (Injected(TableFileOp::PushToDisk, file.Path())) {
    throw EOSError("FlushFileBuffers", file.Path(), kInjectedFault);
  }
  file.FlushToDisk();
}

bool Delete(const std::string& path) {
  if (Injected(TableFileOp::Delete, path)) return false;
  return DeleteFileAt(path);
}

bool Rename(const std::string& from, const std::string& to, bool replaceExisting) {
  if (Injected(TableFileOp::Rename, to)) return false;
  return RenameFile(from, to, replaceExisting);
}

}  // namespace tablefile
}  // namespace apprepo
