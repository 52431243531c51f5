// What Windows does to a program's files that a test cannot make Wine do on its own, played
// through the platform's file fault seam: scanners and indexers that open a file for a moment
// after it was made, renamed or written (sharing violations), renames refused while another
// handle lacks delete sharing, names that stay pending deletion until another handle's last close,
// views that keep a file from being shortened, and a turnstile mutex that a user may not open.
// Thread-safe; one model serves every thread of the process.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/FileFaults.h"
#include "platform/Platform.h"
#ifdef _WIN32
#include "platform/win32/WinApi.h"
#endif

namespace apprepo::testing {

class WindowsFaultModel final : public faults::Observer {
 public:
  struct Settings {
    // Opens refused with a sharing violation after the path was created, renamed to or written
    // (a scanner that reads the file meanwhile, sharing reading only: it stands in the way of
    // opens that ask to write or that deny others reading, and of making the file anew).
    int refusedOpensAfterChange = 0;
    // Every such open refused for this long from the model's start (a holder of the file).
    uint32_t refuseOpensForMs = 0;
    // Renames refused with a sharing violation, or with access denied, for this long from the
    // model's start; both set: the two alternate.
    uint32_t renameSharingForMs = 0;
    uint32_t renameDeniedForMs = 0;
    // Deleted names stay pending (opens, creates and renames of them refused as Windows refuses a
    // delete-pending name) until the simulated last close, this long after the delete.
    bool deletesStayPending = false;
    uint32_t pendingForMs = 0;
    // Truncations refused (ERROR_USER_MAPPED_FILE): the first n of them.
    int refusedTruncations = 0;
    // The machine-wide turnstile mutex may not be opened.
    bool turnstileDenied = false;
    // A writer that froze the file's last-write time (SetFileTime with -1) before it wrote; Wine
    // does not honour the freeze, so the model also puts the time back after each write.
    bool frozenLastWriteTime = false;
    // What the system tells of these folders (Wine keeps no owners): owned by another user, or a
    // junction.
    std::string foreignOwnedFolder;
    std::string reparsePointFolder;
    // The paths the model plays on (every path when empty).
    std::function<bool(const std::string&)> applies;
  };

  explicit WindowsFaultModel(Settings settings, bool install = true)
      : settings_(std::move(settings)), start_(Now()), previous_(install ? faults::SetObserver(this) : nullptr),
        installed_(install) {}
  ~WindowsFaultModel() override {
    ReleasePending(true);
    if (installed_) faults::SetObserver(previous_);
  }
  WindowsFaultModel(const WindowsFaultModel&) = delete;
  WindowsFaultModel& operator=(const WindowsFaultModel&) = delete;

  faults::Verdict Before(const faults::Operation& operation) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ReleasePendingLocked(false);
    ++seen_[operation.op];
    if (settings_.applies && !settings_.applies(operation.path)) return {};
    const int64_t elapsed = Now() - start_;
    if (settings_.frozenLastWriteTime) Freeze(operation);
    switch (operation.op) {
      case faults::FileOp::Open: {
        if (pending_.count(operation.path) != 0) return Refuse(faults::Verdict::DeletePending);
        // A scanner sharing reading only: in the way of an open asking to write, or denying reading.
        const bool blocked = operation.forWriting || (operation.share & 1) == 0;
        if (!blocked) return {};
        if (elapsed < settings_.refuseOpensForMs) return Refuse(faults::Verdict::SharingViolation);
        auto found = refusals_.find(operation.path);
        if (found != refusals_.end() && found->second > 0) {
          --found->second;
          return Refuse(faults::Verdict::SharingViolation);
        }
        return {};
      }
      case faults::FileOp::Create: {
        if (pending_.count(operation.path) != 0) return Refuse(faults::Verdict::DeletePending);
        // Making a file anew where the scanner holds one is refused as an open for writing is.
        std::error_code ignored;
        if (std::filesystem::exists(HostPath(operation.path), ignored)) {
          if (elapsed < settings_.refuseOpensForMs) return Refuse(faults::Verdict::SharingViolation);
          auto found = refusals_.find(operation.path);
          if (found != refusals_.end() && found->second > 0) {
            --found->second;
            return Refuse(faults::Verdict::SharingViolation);
          }
        }
        Changed(operation.path);
        return {};
      }
      case faults::FileOp::Write:
        Changed(operation.path);
        return {};
      case faults::FileOp::Rename: {
        if (pending_.count(operation.path) != 0 ||
            (operation.target != nullptr && pending_.count(*operation.target) != 0)) {
          return Refuse(faults::Verdict::DeletePending);
        }
        const bool sharing = elapsed < settings_.renameSharingForMs;
        const bool denied = elapsed < settings_.renameDeniedForMs;
        if (sharing || denied) {
          const bool useSharing = sharing && (!denied || (renameRefusals_++ % 2) == 0);
          return Refuse(useSharing ? faults::Verdict::SharingViolation : faults::Verdict::AccessDenied);
        }
        if (operation.target != nullptr) Changed(*operation.target);
        return {};
      }
      case faults::FileOp::Delete:
        if (pending_.count(operation.path) != 0) return Refuse(faults::Verdict::DeletePending);
        if (!settings_.deletesStayPending) return {};
        pending_[operation.path] = Now() + settings_.pendingForMs;
        ++madePending_;
        return {faults::Verdict::DeletePending};
      case faults::FileOp::Truncate:
        if (truncations_ < settings_.refusedTruncations) {
          ++truncations_;
          return Refuse(faults::Verdict::UserMappedFile);
        }
        return {};
      case faults::FileOp::Turnstile:
        if (settings_.turnstileDenied) return Refuse(faults::Verdict::AccessDenied);
        return {};
      case faults::FileOp::FolderCheck:
        if (operation.path == settings_.foreignOwnedFolder) return Refuse(faults::Verdict::ForeignOwner);
        if (operation.path == settings_.reparsePointFolder) return Refuse(faults::Verdict::ReparsePoint);
        return {};
      default: return {};
    }
  }

  // The simulated last close of every pending name (all: whether due or not).
  void ReleasePending(bool all) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ReleasePendingLocked(all);
  }
  // How many operations the model refused.
  int Refused() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
  }
  // How many operations the model refused or left pending.
  int Interfered() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return refused_ + madePending_;
  }
  // How many operations of a kind it saw.
  int Seen(faults::FileOp op) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = seen_.find(op);
    return found == seen_.end() ? 0 : found->second;
  }
  bool Pending(const std::string& path) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pending_.count(path) != 0;
  }

 private:
  static int64_t Now() { return SteadyMilliseconds(); }

  faults::Verdict Refuse(faults::Verdict::Kind kind) {
    ++refused_;
    return {kind};
  }

  void Changed(const std::string& path) {
    if (settings_.refusedOpensAfterChange > 0) refusals_[path] = settings_.refusedOpensAfterChange;
  }

  // The last-write time a path had when its first write under the model came, put back before
  // anything else looks at the file.
  void Freeze([[maybe_unused]] const faults::Operation& operation) {
#ifdef _WIN32
    const auto frozen = frozenTimes_.find(operation.path);
    if (frozen != frozenTimes_.end()) {
      HANDLE file = ::CreateFileW(WidePath(operation.path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        ::SetFileTime(file, nullptr, nullptr, &frozen->second);
        ::CloseHandle(file);
      }
    } else if (operation.op == faults::FileOp::Write && operation.file != nullptr) {
      const HANDLE file = AsHandle(operation.file->Native());
      FILETIME written{};
      if (::GetFileTime(file, nullptr, nullptr, &written)) frozenTimes_[operation.path] = written;
      FILETIME never{0xFFFFFFFFu, 0xFFFFFFFFu};
      ::SetFileTime(file, nullptr, nullptr, &never);
    }
#endif
  }

  void ReleasePendingLocked(bool all) {
    const int64_t now = Now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (all || it->second <= now) {
        std::error_code ignored;
        std::filesystem::remove(HostPath(it->first), ignored);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }

  Settings settings_;
  int64_t start_;
  faults::Observer* previous_;
  bool installed_;
  mutable std::mutex mutex_;
  std::map<std::string, int> refusals_;
  std::map<std::string, int64_t> pending_;  // name -> when its last handle closes
  std::map<faults::FileOp, int> seen_;
#ifdef _WIN32
  std::map<std::string, FILETIME> frozenTimes_;
#endif
  int truncations_ = 0;
  int renameRefusals_ = 0;
  int refused_ = 0;
  int madePending_ = 0;
};

// For a stress worker: when APPREPO_SCANNER_MODEL gives a count, a scanner that refuses that many
// opens after each change of a file stands beside the process for its whole life.
inline void InstallScannerModelFromEnvironment() {
  const char* opens = std::getenv("APPREPO_SCANNER_MODEL");
  if (opens == nullptr || *opens == '\0' || !faults::Available()) return;
  WindowsFaultModel::Settings settings;
  settings.refusedOpensAfterChange = std::atoi(opens);
  static WindowsFaultModel model(settings);
}

}  // namespace apprepo::testing
