// The native runner: each faulted call runs in a forked child, which _exits at the fault (after
// undoing what a power cut loses), so what it wrote before stays exactly as the page cache holds it.
#include "faults/FaultRun.h"

#include "bigtable/DecodedIndexCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>
#include <utility>

#include "platform/Platform.h"

namespace apprepo::faulttest {
namespace {

// Exit codes of the child: the process stopped at the fault, or answered (code - kAnswered - 1),
// and after answering stopped (a power cut past the last operation or after a failed one), the
// fault having hit or not.
constexpr int kStoppedExit = 3;
constexpr int kAnsweredExit = 10;
constexpr int kAnsweredThenStoppedExit = 20;
constexpr int kHitAnsweredThenStoppedExit = 30;

std::string FolderOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? "." : hostPath.substr(0, slash);
}

// An inode, whatever names it has.
using FileKey = std::pair<dev_t, ino_t>;

bool KeyOfFd(int fd, FileKey& key, off_t* size = nullptr) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  key = {status.st_dev, status.st_ino};
  if (size != nullptr) *size = status.st_size;
  return true;
}

std::string ReadAt(int fd, off_t offset, off_t length) {
  std::string bytes(static_cast<size_t>(length), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::pread(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  bytes.resize(done);
  return bytes;
}

// splitmix64: the same kept subsets from the same seed on every machine.
class SeededDraws {
 public:
  explicit SeededDraws(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, n].
  uint64_t UpTo(uint64_t n) { return Next() % (n + 1); }

 private:
  uint64_t state_;
};

// The unit a disk keeps or loses of an unpushed write: a sector of the file.
constexpr off_t kSector = 512;

// Notes, per inode, every change since its last push (the bytes it overwrote and wrote, the
// length before it), and per folder the names it held before each change since its last push.
// A cut first undoes every unpushed change; with seed 0 that is all. With another seed each file
// then gets back, independently of the others, a prefix or an arbitrary subset of its unpushed
// changes sector by sector, in the order they were made, and each folder a prefix of its unpushed
// changes: as a disk behaves that writes its cache out in any order until a push.
class PosixPowerCutLog final : public PowerCutLog {
 public:
  PosixPowerCutLog(std::string stash, uint64_t seed) : stash_(std::move(stash)), seed_(seed) {}

  void Before(const faults::Operation& operation) override {
    using faults::FileOp;
    Settle();
    switch (operation.op) {
      case FileOp::Write:
        if (operation.file != nullptr) NoteWrite(static_cast<int>(operation.file->Native()), operation.bytes);
        break;
      case FileOp::Truncate:
        if (operation.file != nullptr) {
          const int fd = static_cast<int>(operation.file->Native());
          const off_t position = ::lseek(fd, 0, SEEK_CUR);
          if (position >= 0) NoteTruncateTo(fd, position);
        }
        break;
      case FileOp::Create: {
        const std::string host = HostPath(operation.path);
        SnapFolder(FolderOf(host));
        // Creating over an existing file empties it.
        const int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
          NoteTruncateTo(fd, 0);
          ::close(fd);
        }
        break;
      }
      case FileOp::Rename:
        SnapFolder(FolderOf(HostPath(operation.path)));
        if (operation.target != nullptr && FolderOf(HostPath(*operation.target)) != FolderOf(HostPath(operation.path))) {
          SnapFolder(FolderOf(HostPath(*operation.target)));
        }
        break;
      case FileOp::Delete: SnapFolder(FolderOf(HostPath(operation.path))); break;
      case FileOp::Push: {
        FileKey key;
        if (operation.file != nullptr && KeyOfFd(static_cast<int>(operation.file->Native()), key)) {
          const auto found = files_.find(key);
          if (found != files_.end()) found->second.changes.clear();
        }
        break;
      }
      case FileOp::FolderPush: folders_.erase(FolderOf(HostPath(operation.path))); break;
      default: break;
    }
  }

  void Cut() override {
    Settle();
    // Files in the order the call first changed them, so that a seed means the same on every run.
    std::vector<FileLog*> files;
    for (auto& [key, file] : files_) files.push_back(&file);
    std::sort(files.begin(), files.end(), [](const FileLog* a, const FileLog* b) { return a->order < b->order; });
    SeededDraws draws(seed_);
    for (FileLog* file : files) {
      for (auto change = file->changes.rbegin(); change != file->changes.rend(); ++change) {
        if (!change->before.empty()) {
          if (::pwrite(file->fd, change->before.data(), change->before.size(), change->offset) < 0) std::perror("pwrite");
        }
        if (::ftruncate(file->fd, change->sizeBefore) != 0) std::perror("ftruncate");
      }
      if (seed_ != 0) KeepSome(*file, draws);
    }
    for (auto& [folder, history] : folders_) {
      // history holds the names before each unpushed change; the names now are the last state.
      const uint64_t kept = seed_ == 0 ? 0 : draws.UpTo(history.size());
      if (kept < history.size()) GoBackTo(folder, history[kept]);
    }
  }

 private:
  struct Change {
    bool truncate = false;
    off_t offset = 0;     // a write's offset; a truncation's new length
    std::string before;   // what lay at offset before
    off_t sizeBefore = 0;
    std::string after;    // what the write left there
  };
  struct FileLog {
    int fd = -1;  // a descriptor of our own: the file may lose every name meanwhile (kept open
                  // until the child exits)
    size_t order = 0;
    std::vector<Change> changes;
  };
  using Names = std::map<std::string, FileKey>;

  FileLog* LogOf(int fd) {
    FileKey key;
    if (!KeyOfFd(fd, key)) return nullptr;
    const auto [found, added] = files_.try_emplace(key);
    FileLog& log = found->second;
    if (added) log.order = files_.size();
    // A new open of the same file, not a duplicate: a duplicate would share the sharing lock.
    if (log.fd < 0) log.fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    return &log;
  }

  // A write of bytes at the descriptor's position; what it writes is read once it is done.
  void NoteWrite(int fd, size_t bytes) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || bytes == 0) return;
    FileLog* log = LogOf(fd);
    off_t size = 0;
    FileKey key;
    if (log == nullptr || !KeyOfFd(fd, key, &size)) return;
    const off_t end = std::min<off_t>(size, position + static_cast<off_t>(bytes));
    Change change;
    change.offset = position;
    change.before = position < end ? ReadAt(fd, position, end - position) : std::string();
    change.sizeBefore = size;
    change.after.resize(bytes);
    log->changes.push_back(std::move(change));
    unsettled_ = log;
  }

  void NoteTruncateTo(int fd, off_t length) {
    FileLog* log = LogOf(fd);
    off_t size = 0;
    FileKey key;
    if (log == nullptr || !KeyOfFd(fd, key, &size)) return;
    Change change;
    change.truncate = true;
    change.offset = length;
    change.before = length < size ? ReadAt(fd, length, size - length) : std::string();
    change.sizeBefore = size;
    log->changes.push_back(std::move(change));
  }

  // The last write is done once the next operation starts (or the power is cut).
  void Settle() {
    if (unsettled_ == nullptr) return;
    Change& change = unsettled_->changes.back();
    change.after = ReadAt(unsettled_->fd, change.offset, static_cast<off_t>(change.after.size()));
    unsettled_ = nullptr;
  }

  // Puts back some of the file's unpushed changes, sector by sector, in the order they were made.
  static void KeepSome(FileLog& file, SeededDraws& draws) {
    struct Piece {
      bool truncate;
      off_t offset;
      std::string_view bytes;
    };
    std::vector<Piece> pieces;
    for (const Change& change : file.changes) {
      if (change.truncate) {
        pieces.push_back({true, change.offset, {}});
        continue;
      }
      off_t at = change.offset;
      const off_t end = change.offset + static_cast<off_t>(change.after.size());
      while (at < end) {
        const off_t next = std::min<off_t>(end, (at / kSector + 1) * kSector);
        pieces.push_back({false, at, std::string_view(change.after).substr(static_cast<size_t>(at - change.offset),
                                                                           static_cast<size_t>(next - at))});
        at = next;
      }
    }
    const bool prefix = (draws.Next() & 1) != 0;
    const uint64_t prefixLength = prefix ? draws.UpTo(pieces.size()) : 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (prefix ? i >= prefixLength : (draws.Next() & 1) == 0) continue;
      const Piece& piece = pieces[i];
      if (piece.truncate) {
        if (::ftruncate(file.fd, piece.offset) != 0) std::perror("ftruncate");
      } else if (::pwrite(file.fd, piece.bytes.data(), piece.bytes.size(), piece.offset) < 0) {
        std::perror("pwrite");
      }
    }
  }

  std::string StashName(const FileKey& key) const {
    return stash_ + "/" + std::to_string(key.first) + "_" + std::to_string(key.second);
  }

  static Names List(const std::string& folder) {
    Names names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      struct stat status {};
      if (::lstat((folder + "/" + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      names[name] = {status.st_dev, status.st_ino};
    }
    ::closedir(dir);
    return names;
  }

  // The names the folder holds before this change, one of the states a power cut may go back
  // to until its next push; a hard link in the stash keeps each file even when it is replaced or
  // deleted meanwhile.
  void SnapFolder(const std::string& folder) {
    Names names = List(folder);
    for (const auto& [name, key] : names) {
      if (::link((folder + "/" + name).c_str(), StashName(key).c_str()) != 0 && errno != EEXIST) std::perror("link");
    }
    folders_[folder].push_back(std::move(names));
  }

  void GoBackTo(const std::string& folder, const Names& names) const {
    for (const auto& [name, key] : List(folder)) {
      const auto kept = names.find(name);
      if (kept == names.end() || kept->second != key) ::unlink((folder + "/" + name).c_str());
    }
    for (const auto& [name, key] : names) {
      const std::string path = folder + "/" + name;
      struct stat status {};
      if (::stat(path.c_str(), &status) == 0) continue;
      if (::link(StashName(key).c_str(), path.c_str()) != 0) std::perror("link");
    }
  }

  std::string stash_;
  uint64_t seed_;
  std::map<FileKey, FileLog> files_;
  FileLog* unsettled_ = nullptr;
  std::map<std::string, std::vector<Names>> folders_;
};

}  // namespace

bool PowerCutAvailable() { return true; }

CallOutcome RunUnderFault(FaultInjector& injector, const std::function<int32_t()>& call, const std::string& stash) {
  // Each run is the call of a program that starts afresh, so that every run of a call makes the
  // same file operations: nothing a run before kept of the register is used.
  DropDecodedIndexes();
  CallOutcome outcome;
  const FaultMode mode = injector.Mode();
  if (mode == FaultMode::Count || ((mode == FaultMode::IOError || mode == FaultMode::DiskFull) && !injector.CutsPower())) {
    // Nothing stops: the call runs here.
    {
      ScopedObserver installed(injector);
      outcome.result = call();
    }
    outcome.answered = true;
    outcome.hit = injector.Triggered();
    return outcome;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    outcome.failure = "fork failed";
    return outcome;
  }
  if (child == 0) {
    bool answered = false;
    int32_t result = 0;
    if (injector.CutsPower()) {
      injector.SetPowerCutLog(std::make_unique<PosixPowerCutLog>(stash, injector.PowerCutSeed()));
    }
    injector.SetStopHandler([&] {
      if (injector.Log() != nullptr) injector.Log()->Cut();
      if (!answered) ::_exit(kStoppedExit);
      ::_exit((injector.Triggered() ? kHitAnsweredThenStoppedExit : kAnsweredThenStoppedExit) + result + 1);
    });
    faults::SetObserver(&injector);
    result = call();
    answered = true;
    injector.AfterCall();
    faults::SetObserver(nullptr);
    ::_exit(kAnsweredExit + result + 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) {
    outcome.failure = "the child ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : -1);
    return outcome;
  }
  const int code = WEXITSTATUS(status);
  if (code == kStoppedExit) {
    outcome.hit = outcome.stopped = true;
  } else if (code >= kHitAnsweredThenStoppedExit && code < kHitAnsweredThenStoppedExit + 4) {
    outcome.hit = outcome.stopped = outcome.answered = true;
    outcome.result = code - kHitAnsweredThenStoppedExit - 1;
  } else if (code >= kAnsweredThenStoppedExit && code < kAnsweredThenStoppedExit + 4) {
    outcome.stopped = outcome.answered = true;
    outcome.result = code - kAnsweredThenStoppedExit - 1;
  } else if (code >= kAnsweredExit && code < kAnsweredExit + 4) {
    outcome.answered = true;
    outcome.result = code - kAnsweredExit - 1;
  } else {
    outcome.failure = "the child exited with " + std::to_string(code);
  }
  return outcome;
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace apprepo::faulttest
