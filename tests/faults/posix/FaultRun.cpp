// The native runner: each faulted call runs in a forked child, which _exits at the fault (after
// undoing what a power cut loses), so what it wrote before stays exactly as the page cache holds it.
#include "faults/FaultRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "platform/Platform.h"

namespace apprepo::faulttest {
namespace {

// Exit codes of the child: the process stopped at the fault, or answered (code - kAnswered - 1),
// and after answering stopped (a power cut past the last operation).
constexpr int kStoppedExit = 3;
constexpr int kAnsweredExit = 10;
constexpr int kAnsweredThenStoppedExit = 20;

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

// Notes, per inode, the bytes each change overwrote and the length before it, and per folder the
// names it held at its last push; a push forgets what it made durable.
class PosixPowerCutLog final : public PowerCutLog {
 public:
  explicit PosixPowerCutLog(std::string stash) : stash_(std::move(stash)) {}

  void Before(const faults::Operation& operation) override {
    using faults::FileOp;
    switch (operation.op) {
      case FileOp::Write:
        if (operation.file != nullptr) NoteChange(operation.file->Native(), operation.bytes);
        break;
      case FileOp::Truncate:
        if (operation.file != nullptr) NoteChange(operation.file->Native(), 0);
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
        if (operation.target != nullptr) SnapFolder(FolderOf(HostPath(*operation.target)));
        break;
      case FileOp::Delete: SnapFolder(FolderOf(HostPath(operation.path))); break;
      case FileOp::Push: {
        FileKey key;
        if (operation.file != nullptr && KeyOfFd(static_cast<int>(operation.file->Native()), key)) {
          const auto found = files_.find(key);
          if (found != files_.end()) found->second.undo.clear();
        }
        break;
      }
      case FileOp::FolderPush: folders_.erase(FolderOf(HostPath(operation.path))); break;
      default: break;
    }
  }

  void Cut() override {
    for (auto& [key, file] : files_) {
      for (auto undo = file.undo.rbegin(); undo != file.undo.rend(); ++undo) {
        if (!undo->bytes.empty()) {
          if (::pwrite(file.fd, undo->bytes.data(), undo->bytes.size(), undo->offset) < 0) std::perror("pwrite");
        }
        if (::ftruncate(file.fd, undo->sizeBefore) != 0) std::perror("ftruncate");
      }
    }
    for (const auto& [folder, names] : folders_) {
      for (const auto& [name, key] : List(folder)) {
        const auto durable = names.find(name);
        if (durable == names.end() || durable->second != key) ::unlink((folder + "/" + name).c_str());
      }
      for (const auto& [name, key] : names) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0) continue;
        if (::link(StashName(key).c_str(), path.c_str()) != 0) std::perror("link");
      }
    }
  }

 private:
  struct Undo {
    off_t offset;
    std::string bytes;  // what lay at offset before
    off_t sizeBefore;
  };
  struct FileLog {
    int fd = -1;  // a descriptor of our own: the file may lose every name meanwhile (kept open
                  // until the child exits)
    std::vector<Undo> undo;
  };

  FileLog* LogOf(int fd) {
    FileKey key;
    if (!KeyOfFd(fd, key)) return nullptr;
    FileLog& log = files_[key];
    // A new open of the same file, not a duplicate: a duplicate would share the sharing lock.
    if (log.fd < 0) log.fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    return &log;
  }

  // A write of bytes (or, with 0, a truncation) at the descriptor's position.
  void NoteChange(intptr_t native, size_t bytes) {
    const int fd = static_cast<int>(native);
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) return;
    if (bytes == 0) {
      NoteTruncateTo(fd, position);
      return;
    }
    FileLog* log = LogOf(fd);
    off_t size = 0;
    FileKey key;
    if (log == nullptr || !KeyOfFd(fd, key, &size)) return;
    const off_t end = std::min<off_t>(size, position + static_cast<off_t>(bytes));
    log->undo.push_back({position, position < end ? ReadAt(fd, position, end - position) : std::string(), size});
  }

  void NoteTruncateTo(int fd, off_t length) {
    FileLog* log = LogOf(fd);
    off_t size = 0;
    FileKey key;
    if (log == nullptr || !KeyOfFd(fd, key, &size)) return;
    log->undo.push_back({length, length < size ? ReadAt(fd, length, size - length) : std::string(), size});
  }

  std::string StashName(const FileKey& key) const {
    return stash_ + "/" + std::to_string(key.first) + "_" + std::to_string(key.second);
  }

  static std::map<std::string, FileKey> List(const std::string& folder) {
    std::map<std::string, FileKey> names;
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

  // The names the folder holds now are those a power cut goes back to, until its next push;
  // a hard link in the stash keeps each file even when it is replaced or deleted meanwhile.
  void SnapFolder(const std::string& folder) {
    if (folders_.count(folder) != 0) return;
    std::map<std::string, FileKey> names = List(folder);
    for (const auto& [name, key] : names) {
      if (::link((folder + "/" + name).c_str(), StashName(key).c_str()) != 0 && errno != EEXIST) std::perror("link");
    }
    folders_[folder] = std::move(names);
  }

  std::string stash_;
  std::map<FileKey, FileLog> files_;
  std::map<std::string, std::map<std::string, FileKey>> folders_;
};

}  // namespace

bool PowerCutAvailable() { return true; }

CallOutcome RunUnderFault(FaultInjector& injector, const std::function<int32_t()>& call, const std::string& stash) {
  CallOutcome outcome;
  const FaultMode mode = injector.Mode();
  if (mode == FaultMode::Count || mode == FaultMode::IOError || mode == FaultMode::DiskFull) {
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
    if (mode == FaultMode::PowerCut) injector.SetPowerCutLog(std::make_unique<PosixPowerCutLog>(stash));
    injector.SetStopHandler([&] {
      if (injector.Log() != nullptr) injector.Log()->Cut();
      ::_exit(answered ? kAnsweredThenStoppedExit + result + 1 : kStoppedExit);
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
  } else if (code >= kAnsweredThenStoppedExit && code < kAnsweredThenStoppedExit + 4) {
    outcome.hit = outcome.stopped = outcome.answered = true;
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
