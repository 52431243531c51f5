// What a record of changes needs from the system: a file opened for appending that is never a
// link, who and what the calling process is, the time, and the system's own notification of
// changes in a folder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace apprepo {

// Opens the file at path for reading and appending (every write goes to its end), creating it
// when missing with owner's owner and mode (posix; on Windows it takes its folder's access rules).
// Never follows a link, never opens a folder, a device or a pipe; on Windows a scanner holding it
// is waited for within the thread's sharing deadline, as the table's opens wait: a closed
// handle when it cannot be had. size gets the file's length, learnt in the same step.
FileHandle OpenForAppend(const std::string& path, const FileHandle& owner, int64_t& size);

// Who runs this process and what it is.
struct ProcessIdentity {
  std::string userName;  // the account's name; empty when the system does not tell
  std::string userId;    // posix: the uid in decimal; Windows: the SID as text
  std::string program;   // the executable's path; empty when the system does not tell
  uint32_t processId = 0;
};
// The identity of the calling process, as it is now (the user looked up again only when it changed).
ProcessIdentity CurrentProcessIdentity();

// Milliseconds since 1970-01-01 00:00 UTC.
int64_t UtcMilliseconds();

// Waits on the system's notification of changes to the files of one folder (inotify on Linux,
// a change notification handle on Windows): a folder changed wakes a waiter, nothing is polled.
// Movable, not copyable; the watch ends on destruction.
class FolderWatch {
 public:
  // How a wait ended.
  enum class Wake : uint8_t { Changed, Timeout, Failed };
  static constexpr uint32_t kForever = 0xFFFFFFFFu;

  // Watches the folder (a Windows path, as every path the platform takes); IsOpen tells whether
  // the system took the watch.
  explicit FolderWatch(const std::string& folder);
  ~FolderWatch();
  FolderWatch(FolderWatch&& other) noexcept;
  FolderWatch& operator=(FolderWatch&& other) noexcept;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool IsOpen() const { return native_ != kClosed; }
  // Waits until a file of the folder was created, written, renamed or deleted since the watch
  // began or the last wait woke, or until milliseconds passed (kForever: no limit).
  Wake Wait(uint32_t milliseconds);

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t native_ = kClosed;
};

}  // namespace apprepo
