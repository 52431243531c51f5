// The test seam every file operation of the library passes: tests install an observer that
// counts the operations, fails the Nth as the system would, tears a write or stops the process
// there. Built only with APPREPO_FILE_FAULTS (development and test builds); without it the seam
// compiles to nothing and a production build pays no instruction for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace apprepo {

class FileHandle;

namespace faults {

// The operations the seam sees, one for each system call that reads or changes a file or folder.
enum class FileOp : uint8_t {
  Open,        // OpenExistingFile (table opens, trailer probes, the gate's probe opens)
  Create,      // CreateNewFile
  Size,        // FileHandle::Size
  Map,         // MappedView::Map
  Read,        // FileHandle::Read
  Write,       // FileHandle::Write
  Truncate,    // FileHandle::Truncate
  Push,        // FileHandle::FlushToDisk
  Rename,      // RenameFile
  Delete,      // DeleteFileAt
  FolderPush,  // PushFolderToDisk
  Turnstile,   // Windows: opening the machine-wide turnstile mutex of a path (path: the file's)
  FolderCheck,  // Windows: CheckFolderForWriting looking at one folder (path: the folder)
};

// The name of an operation, for messages.
const char* FileOpName(FileOp op);

// Moments between two system calls where a test may hold a thread, so that another program's
// operation falls exactly there.
enum class PausePoint : uint8_t {
  BeforeLock,      // posix: the file is open, its sharing lock not yet taken
  BeforeCreate,    // an exclusive create is about to make the file
  BetweenRenames,  // Windows' replacement: the old file renamed aside, the new one not yet in place
};

// What the observer wants done with one operation.
struct Verdict {
  enum Kind : uint8_t {
    Proceed,    // do it
    IOError,    // fail it as a device error would (EIO, ERROR_IO_DEVICE)
    DiskFull,   // fail it as a full disk would (ENOSPC, ERROR_DISK_FULL)
    TornWrite,  // a Write: only tornBytes reach the file, then the observer's Stop() is called
    AccessDenied,  // fail it as for a user who may not write the file (EACCES, ERROR_ACCESS_DENIED)
    // Windows' ways of failing, for a model of what scanners and other holders do there:
    SharingViolation,  // another handle's sharing forbids it (ERROR_SHARING_VIOLATION)
    DeletePending,     // the name belongs to a file deleted but still open (ERROR_ACCESS_DENIED
                       // with STATUS_DELETE_PENDING); for a Delete: the file stays, as pending
    UserMappedFile,    // a Truncate: another process maps the file (ERROR_USER_MAPPED_FILE)
    // A FolderCheck: what the system would tell of the folder (Wine keeps no owners of its own).
    ForeignOwner,      // another user owns the folder
    ReparsePoint,      // the folder is a junction or another reparse point
  };
  Kind kind = Proceed;
  size_t tornBytes = 0;
};

// One operation as the seam sees it. file is the open handle the operation works on (Size, Read,
// Write, Truncate, Push, Map), or null; path names the file (for Rename: the source);
// target is Rename's destination; bytes is the count of a Read or Write; forWriting tells that an
// Open asks for writing too, and share what an Open lets others do (FileShare's bits).
struct Operation {
  FileOp op;
  const std::string& path;
  const FileHandle* file = nullptr;
  const std::string* target = nullptr;
  size_t bytes = 0;
  bool forWriting = false;
  uint8_t share = 3;
};

// A test's view of the file operations. Called on the thread doing the operation.
class Observer {
 public:
  virtual ~Observer() = default;
  // Before the operation: what shall happen to it.
  virtual Verdict Before(const Operation& operation) = 0;
  // After a torn write reached the file in part: the observer ends the process (or stops all
  // further I/O). Returning makes the write fail as an I/O error.
  virtual void Stop() {}
  // At a pause point; the thread goes on when this returns.
  virtual void Paused(PausePoint /*point*/, const std::string& /*path*/) {}
};

// True when the seam is built in.
bool Available();
// Installs the observer (null removes it); answers the previous one. Tests only; not thread-safe.
// Does nothing where the seam is not built in.
Observer* SetObserver(Observer* observer);

#if APPREPO_FILE_FAULTS
// The seam's entry, for the platform layer: the verdict for the operation.
Verdict Consult(const Operation& operation);
// The installed observer's Stop, after a torn write.
void StopAfterTornWrite();
// The installed observer's Paused.
void PauseAt(PausePoint point, const std::string& path);
#else
inline Verdict Consult(const Operation&) { return {}; }
inline void StopAfterTornWrite() {}
inline void PauseAt(PausePoint, const std::string&) {}
#endif

}  // namespace faults
}  // namespace apprepo
