// The operating-system services the library stands on: files with Windows sharing,
// read-only mapping, the Windows directory, Sleep and code-page conversion.
// The win32 build uses the real Windows API; the posix build emulates it (see posix/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>

namespace apprepo {

// The base of every exception the library raises.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An internal consistency check failed; the operation is abandoned.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Raises EAssertionFailed with the message when the condition does not hold.
void Check(bool condition, const char* what);

// A failed operating-system call: the message names the operation, the file and the system's reason,
// as 'Operation "file": reason'.
class EOSError : public Exception {
 public:
  EOSError(std::string_view operation, std::string_view file, std::string_view reason);
  const std::string& Operation() const { return operation_; }
  const std::string& File() const { return file_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string operation_, file_, reason_;
};

// What other openers may do with a file while this open lasts.
enum class FileShare : uint8_t { None = 0, Read = 1, Write = 2, ReadWrite = 3 };

// Why an open or a create failed.
// AccessDenied: the file exists but this user may not open it with the access asked for.
// Exists: an exclusive create found a file already at the path.
enum class OpenFailure : uint8_t { None, NotFound, SharingViolation, AccessDenied, Other, Exists };

// Whether an open that meets a sharing violation waits for the holder to let go, until the
// deadline of this thread's ScopedSharingWait (none set: it fails at once).
enum class SharingWait : uint8_t { No, UntilDeadline };


// Origins of SeekFile.
enum SeekOrigin : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Tells one state of a file from another without reading it: which file it is, when it last
// changed and how long it is. Equal stamps: the same file, by every sign not written since.
struct FileStamp {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t fileHigh = 0;  // Windows: the upper half of a 128-bit file ID, where the volume has one
  uint64_t changed = 0;  // the system's time of the last change, in its own units
  // Windows: what else a write changes, since the last-write time can be frozen (SetFileTime
  // with -1): the time of the last change of data or attributes, and the volume's update sequence
  // number of the file where the volume journals changes. 0 where there is none (posix).
  uint64_t changedToo = 0;
  uint64_t sequence = 0;
  uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// An open file: owns the system handle and closes it on destruction. Movable, not copyable.
// A default-made FileHandle is closed; IsOpen tells.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // True while a file is open.
  bool IsOpen() const { return native_ != kClosed; }
  // The path the file was opened with (as the caller gave it).
  const std::string& Path() const { return path_; }
  // Closes the file now; a closed handle stays closed.
  void Close();
  // The path to name the file by from now on (after it was renamed while open).
  void SetPath(std::string path) { path_ = std::move(path); }

  // Reads up to n bytes at the file position; the count read, 0 at the end, -1 when the read failed.
  int32_t Read(void* destination, int32_t n);
  // Reads up to n bytes at offset, the file position unchanged where the system allows (posix);
  // as Read otherwise.
  int32_t ReadAt(int64_t offset, void* destination, int32_t n);
  // Writes all n bytes at the file position. Raises EOSError on failure or a short write.
  void Write(const void* source, size_t n);
  // Moves the file position; the new position, or -1 on failure.
  int64_t Seek(int64_t offset, SeekOrigin origin);
  // The size of the file in bytes, or -1 on failure.
  int64_t Size() const;
  // The file's stamp; false when the system does not tell (the seam sees it as a size query).
  bool Stamp(FileStamp& stamp) const;
  // Cuts the file at the current position. Raises EOSError on failure.
  void Truncate();
  // Pushes the file's data to the disk. Raises EOSError on failure.
  void FlushToDisk();

  // The raw system handle (a HANDLE or a file descriptor), for the mapping code.
  intptr_t Native() const { return native_; }

  // Internal: wraps an open system handle.
  FileHandle(intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t native_ = kClosed;
  std::string path_;
};

// Path-taking functions below take Windows paths; on posix each goes through HostPath first.
// Sharing on posix is a flock(2) per open: LOCK_EX for FileShare::None, LOCK_SH for any other
// sharing, a refused lock being a sharing violation. So FileShare::Read and Write are treated as
// ReadWrite there; the application asks only for None and ReadWrite. A lock belongs to the open
// file, not its name: every open and create checks, once it holds the lock, that the name still
// leads to the file it holds, and starts over when it does not (a rename over the name between
// the open and the lock). Files the library creates are readable by everyone (0644 on posix,
// whatever the umask).

// Opens an existing file for reading (readWrite false) or reading and writing, allowing others the
// given sharing. A folder does not open; on posix a file opened for writing is never reached through
// a symbolic link (failure Other). A closed handle when it cannot be opened; failure
// (optional) tells why. With SharingWait::UntilDeadline a held file is waited for in the
// system's queue (posix: a blocking lock; Windows: a turnstile mutex per path, then the open
// tried again in short steps) until the thread's ScopedSharingWait deadline.
FileHandle OpenExistingFile(const std::string& path, bool readWrite, FileShare share,
                            OpenFailure* failure = nullptr, SharingWait wait = SharingWait::No);
// Opens an existing file for reading without a sharing lock of its own and lets others do
// anything meanwhile: for a file whose writers a lock on another file keeps away (a table's
// journal, while the table is held). A closed handle when it cannot be opened.
FileHandle OpenFileUnlocked(const std::string& path);
// Creates a file for reading and writing with no sharing, truncating an existing one; a file that
// another open holds is left untouched (a sharing violation). For files that are the caller's own
// alone (temporary files beside a table the caller holds). On posix the file is made afresh
// (O_EXCL, O_NOFOLLOW): a link or an unheld file at the path is removed first, never written
// through, and the new file is checked to be a regular file of the caller's with one name.
// A closed handle when it cannot be created; failure and reason (optional) tell why.
FileHandle CreateNewFile(const std::string& path, OpenFailure* failure = nullptr,
                         std::string* reason = nullptr);
// Creates a file for reading and writing with the sharing only when no file is at the path: an
// existing one is never touched (failure Exists), a link at the path not followed. A closed handle
// when it cannot be created. On Windows a process running as an administrator or SYSTEM gives the
// file a protected access list (SYSTEM and Administrators full control, Users read), so that the
// file it makes (the register) is not left to the rules its folder hands down.
FileHandle CreateExclusiveFile(const std::string& path, FileShare share, OpenFailure* failure = nullptr);
// Gives to the owner and the mode of from (posix); on Windows, from's access list where it is one
// of its own (protected), files otherwise taking their folder's rules. False when it could not.
bool CopyOwnerAndMode(const FileHandle& from, const FileHandle& to);

// While it lives, opens on this thread that ask to wait for sharing (SharingWait::UntilDeadline)
// wait until milliseconds from now at most. Scopes nest; the inner one is in force.
class ScopedSharingWait {
 public:
  explicit ScopedSharingWait(uint32_t milliseconds);
  ~ScopedSharingWait();
  ScopedSharingWait(const ScopedSharingWait&) = delete;
  ScopedSharingWait& operator=(const ScopedSharingWait&) = delete;

 private:
  int64_t previous_;
};
// Milliseconds left before this thread's sharing deadline; 0 when none is set or it has passed.
uint32_t SharingWaitLeft();
// Milliseconds of a steady clock, for measuring waits.
int64_t SteadyMilliseconds();
// Deletes a file; false when it could not be deleted. Windows: a holder that lets go soon (a
// scanner) or a name still pending deletion is waited for until the thread's sharing deadline.
bool DeleteFileAt(const std::string& path);
// Deletes a leftover of the library's own: true when no file is at the path afterwards.
// Windows renames it to a name of its own first, so that a deletion left pending by another
// handle never blocks the name.
bool DiscardFile(const std::string& path);
// Renames a file; with replaceExisting an existing target is replaced in one step.
// False when it could not be renamed. Windows: a refusal that a holder letting go ends is waited
// for until the thread's sharing deadline, and the new name is pushed to the disk.
bool RenameFile(const std::string& from, const std::string& to, bool replaceExisting);
// Puts the file at from in to's place while the caller still holds both open, so that no other
// process can open either in between; false when it could not, to then being as it was. posix:
// one rename over. Windows, where an open file cannot be renamed over: to is renamed aside
// (to + kReplacedSuffix), from takes its name, and the aside file is deleted once its last handle
// closes; every open the library makes lets this happen (delete sharing) and nothing else.
bool ReplaceHeldFile(const std::string& from, const std::string& to);
// ReplaceHeldFile for the file held by fromFile (a file the library created), which then names it
// by to. Windows replaces in one step where the system can (a rename of the handle with POSIX
// semantics: no moment without the name), else as above, and pushes the name through the handle.
bool ReplaceHeldFile(FileHandle& fromFile, const std::string& to);
// The name a replaced file has on Windows until it is gone.
inline constexpr const char* kReplacedSuffix = ".~old";
// Pushes to the disk the folder that holds the file at path, so that a file created, renamed or
// deleted there stays so after a power cut (posix; on Windows the file system journals its
// folders and this does nothing). False when it could not.
bool PushFolderToDisk(const std::string& path);
// True when a file (not a folder) exists at the path.
bool FileExists(const std::string& path);
// True when this user may make files in the folder (a host path); false when not, or when the
// system does not tell (Windows, whose access rules only an attempt shows).
bool MayCreateFilesIn(const std::string& hostFolder);
// Creates the folder and every missing parent; false when it could not. On posix each folder it
// makes is 0755 whatever the umask.
bool CreateFolders(const std::string& path);
// CreateFolders for the register's folders: on Windows those it makes get a protected access list
// (SYSTEM and Administrators full control, Users read), owned by the Administrators where the
// caller may give them that; posix: as CreateFolders.
bool CreateProtectedFolders(const std::string& path);
// Why the register's folder is refused to a process that administers the machine.
// ForeignOwner: owned by neither the Administrators, SYSTEM nor the process's own user.
// ReparsePoint: the folder, or one above it up to the drive, is a junction, link or mount point.
// OwnerUnknown: the folder's owner could not be read.
enum class FolderRefusal : uint8_t { None, ForeignOwner, ReparsePoint, OwnerUnknown };
struct FolderCheck {
  FolderRefusal refusal = FolderRefusal::None;
  std::string folder;  // the folder refused
};
// Windows, for a process running as an administrator or SYSTEM: whether it may use the folder
// that holds the file at path, which another user could otherwise have made first or pointed
// elsewhere, to have the process read forged entries or write a file of their choosing. A
// missing folder passes (nothing is made in it). Other processes, and posix: None.
FolderCheck CheckFolderForWriting(const std::string& path);
// The system's text for the last failure of this thread.
std::string LastErrorText();

// How MappedView::Map ended.
enum class MapResult : uint8_t { Mapped, NoMappingObject, NoView };

// A read-only view of the first size bytes of a file; unmapped on destruction. Movable.
class MappedView {
 public:
  MappedView() = default;
  ~MappedView();
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  // Maps size bytes of the file from offset 0; a view longer than the file is refused.
  // On posix the view is the file's bytes read into the process's own memory as they are asked
  // for, so that another program cutting the file can never fault a reader; Windows refuses to
  // cut a mapped file and maps it. Requires: size > 0 (EAssertionFailed otherwise).
  MapResult Map(const FileHandle& file, uint64_t size);
  // Maps the whole file as long as it is now, learning its length in the same step: fileSize gets
  // it (-1 when the system does not tell: NoView then). An empty file is Mapped without a view;
  // a file above maxSize bytes is not mapped (NoView).
  MapResult MapWhole(const FileHandle& file, uint64_t maxSize, int64_t& fileSize);
  // Unmaps the view; nothing happens when none is mapped.
  void Release();
  // The bytes [offset, offset + length) of the view; nullptr when they do not lie inside it, or
  // (posix) when reading them failed. On posix each part of a view is read from the file when it
  // is first asked for; a file cut since reads as zeros past its new end.
  const uint8_t* Bytes(uint64_t offset, uint64_t length) const;
  // The whole view (posix: read whole first).
  const uint8_t* Data() const { return Bytes(0, size_); }
  // Where the view begins, for telling views apart: its bytes may not have been read yet (use Bytes).
  const uint8_t* Start() const { return data_; }
  uint64_t Size() const { return size_; }

 private:
  // posix: Map's second half, once the file's device, inode and size are known.
  MapResult MapKnownFile(const FileHandle& file, uint64_t size, uint64_t device, uint64_t inode);

  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  intptr_t mapping_ = 0;  // the mapping object, where the system has one
  std::shared_ptr<const void> shared_;  // a view shared with the process's kept one, where kept
};

// Lets go of what the process keeps for its next view (posix: the memory of the last one).
void DropKeptViews();

// The Windows directory ("C:\windows" on posix).
std::string WindowsDirectory();
// The host path that a Windows path names: on posix "C:\a\b" is $VNAPPREPO_PREFIX/drive_c/a/b
// (VNAPPREPO_PREFIX defaults to the prefix the build was configured with, a system folder for
// packages, else $HOME/.vnapprepo) and other paths are used as they are;
// on Windows the path itself.
std::string HostPath(const std::string& path);
// Suspends the calling thread for the given milliseconds.
void SleepMilliseconds(uint32_t milliseconds);

// UTF-16 to the system's ANSI code page (UTF-8 on posix), whatever the calling thread's locale;
// unmappable characters become '?', never a best fit (a lone surrogate becomes U+FFFD in UTF-8).
std::string WideToAnsi(std::u16string_view text);
// The ANSI code page (UTF-8 on posix) to UTF-16.
std::u16string AnsiToWide(std::string_view text);
// UTF-8 to UTF-16; each broken part of an ill-formed sequence becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Code page 1252 to UTF-8, by a table of our own: the five bytes 1252 leaves undefined become the
// C1 controls of the same value, so every byte round-trips through Utf8ToCp1252.
std::string Cp1252ToUtf8(std::string_view text);
// UTF-8 to code page 1252; characters the code page lacks become '?'.
std::string Utf8ToCp1252(std::string_view text);
// The ANSI code page to UTF-8 (the identity on posix).
std::string AnsiToUtf8(std::string_view text);
// UTF-8 to the ANSI code page (the identity on posix).
std::string Utf8ToAnsi(std::string_view text);
// Upper-cases text of the ANSI code page as the system does for case-insensitive matching; the
// result has the same length, byte positions unchanged. On posix (UTF-8): ASCII letters and the
// other letters of code page 1252 (à..þ, ÿ, œ, š, ž); everything else, broken UTF-8 too, stays.
std::string AnsiUpperCase(std::string_view text);

}  // namespace apprepo
