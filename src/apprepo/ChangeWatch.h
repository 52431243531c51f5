// Following the register's changes as they are committed: the lines its change log gains, woken
// by the system's notification of changes in the register's folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ChangeNotice.h"

namespace apprepo {

// Reads the lines appended to a register's change log since the last read, following a rotation
// (the rest of the older generation first) and starting over on a log cut shorter by hand. Only
// whole lines are handed out; a line still being written waits for its end.
class ChangeLogTail {
 public:
  // Starts at the log's end as it is now (a log yet to be made starts empty).
  explicit ChangeLogTail(std::string logPath);
  // The whole lines appended since the last call, without their line breaks, oldest first.
  std::vector<std::string> NewLines();

 private:
  // Reads the file from offset_ on into the lines; false when it cannot be opened.
  bool ReadFrom(FileHandle& file, std::vector<std::string>& lines);

  std::string path_;
  FileStamp known_{};  // the log being followed (device and file; changed and size unused)
  bool haveLog_ = false;
  uint64_t offset_ = 0;
  std::string partial_;  // the start of a line whose end is not written yet
};

// Waits for the register's changes: a change counts once the call that made it has committed it
// and let go of the register (its log line then written, when it could be).
class ChangeWaiter {
 public:
  enum class Result : uint8_t { Changed, Timeout, Failed };

  // Watches the register at registerPath from now on.
  explicit ChangeWaiter(const std::string& registerPath);
  // True when the system took the watch of the register's folder.
  bool IsWatching() const { return watch_.IsOpen(); }
  // Waits until a change is committed or milliseconds pass (FolderWatch::kForever: no limit).
  // Changed: lines gets the log lines of every change since the last wait, oldest first (none for
  // a change whose line could not be written).
  Result Wait(uint32_t milliseconds, std::vector<std::string>& lines);

 private:
  // True when the register has changed since it was last seen and no call holds it now.
  bool RegisterChangedAndFree();

  std::string registerPath_;
  FolderWatch watch_;
  ChangeLogTail tail_;
  FileStamp registerStamp_{};
  bool stampKnown_ = false;
  bool stampBehind_ = false;  // lines were seen while the register was held: its stamp to take anew
};

}  // namespace apprepo
