#include "apprepo/ChangeWatch.h"

#include <utility>

#include "apprepo/ChangeLog.h"

namespace apprepo {
namespace {

bool SameFile(const FileStamp& a, const FileStamp& b) { return a.device == b.device && a.file == b.file; }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The register's stamp when a shared open gets it at once (no call holds it alone).
bool FreeStamp(const std::string& registerPath, FileStamp& stamp) {
  FileHandle file = OpenExistingFile(registerPath, false, FileShare::ReadWrite);
  return file.IsOpen() && file.Stamp(stamp);
}

}  // namespace

ChangeLogTail::ChangeLogTail(std::string logPath) : path_(std::move(logPath)) {
  FileHandle log = OpenFileUnlocked(path_);
  FileStamp stamp;
  if (log.IsOpen() && log.Stamp(stamp)) {
    known_ = stamp;
    haveLog_ = true;
    offset_ = stamp.size;
  }
}

bool ChangeLogTail::ReadFrom(FileHandle& file, std::vector<std::string>& lines) {
  char buffer[16384];
  for (;;) {
    const int32_t count = file.ReadAt(static_cast<int64_t>(offset_), buffer, sizeof buffer);
    if (count <= 0) return count == 0;
    offset_ += static_cast<uint64_t>(count);
    size_t begin = 0;
    for (size_t at = 0; at < static_cast<size_t>(count); ++at) {
      if (buffer[at] != '\n') continue;
      partial_.append(buffer + begin, at - begin);
      if (!partial_.empty()) lines.push_back(std::move(partial_));
      partial_.clear();
      begin = at + 1;
    }
    partial_.append(buffer + begin, static_cast<size_t>(count) - begin);
  }
}

std::vector<std::string> ChangeLogTail::NewLines() {
  std::vector<std::string> lines;
  FileHandle log = OpenFileUnlocked(path_);
  FileStamp stamp;
  if (!log.IsOpen() || !log.Stamp(stamp)) return lines;
  if (!haveLog_ || !SameFile(stamp, known_)) {
    if (haveLog_) {
      // Rotated: the rest of the file followed so far is the older generation now.
      FileHandle older = OpenFileUnlocked(path_ + kChangeLogOlderSuffix);
      FileStamp olderStamp;
      if (older.IsOpen() && older.Stamp(olderStamp) && SameFile(olderStamp, known_)) ReadFrom(older, lines);
    }
    partial_.clear();
    known_ = stamp;
    haveLog_ = true;
    offset_ = 0;
  } else if (stamp.size < offset_) {
    partial_.clear();
    offset_ = 0;
  }
  ReadFrom(log, lines);
  return lines;
}

ChangeWaiter::ChangeWaiter(const std::string& registerPath)
    : registerPath_(registerPath), watch_(FolderOf(registerPath)), tail_(ChangeLogPath(registerPath)) {
  // Watching first, then the state: a change in between is seen as one.
  stampKnown_ = FreeStamp(registerPath_, registerStamp_);
}

bool ChangeWaiter::RegisterChangedAndFree() {
  FileStamp stamp;
  if (!FreeStamp(registerPath_, stamp)) return false;
  const bool changed = stampKnown_ && !stampBehind_ && !(stamp == registerStamp_);
  registerStamp_ = stamp;
  stampKnown_ = true;
  stampBehind_ = false;
  return changed;
}

ChangeWaiter::Result ChangeWaiter::Wait(uint32_t milliseconds, std::vector<std::string>& lines) {
  lines.clear();
  if (!watch_.IsOpen()) return Result::Failed;
  const int64_t deadline = SteadyMilliseconds() + milliseconds;
  for (;;) {
    uint32_t left = FolderWatch::kForever;
    if (milliseconds != FolderWatch::kForever) {
      const int64_t rest = deadline - SteadyMilliseconds();
      left = rest > 0 ? static_cast<uint32_t>(rest) : 0;
    }
    const FolderWatch::Wake wake = watch_.Wait(left);
    if (wake == FolderWatch::Wake::Failed) return Result::Failed;
    if (wake == FolderWatch::Wake::Timeout) return Result::Timeout;
    lines = tail_.NewLines();
    if (!lines.empty()) {
      // The register's own stamp moved with these changes: taken anew, not counted again.
      stampBehind_ = true;
      RegisterChangedAndFree();
      return Result::Changed;
    }
    // A change whose line could not be written still counts, once its call let go.
    if (RegisterChangedAndFree()) return Result::Changed;
  }
}

}  // namespace apprepo
