// The register and the exported calls of the side-by-side comparison, shared by the benchmark and
// the call-count program so that both measure the same calls on the same applications.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "VNAppRepo.h"
#include "apprepo/AppRepoTable.h"
#include "platform/Platform.h"

namespace apprepo::compare {

using WString = std::basic_string<WCHAR>;

inline constexpr const char* kExtName = "Color";
// A PID is "{" 8 hex digits "-APP-" 6 digits "}", the usual form of a product ID.
inline constexpr size_t kPidLength = 21;
// Changing calls put the files back after this many calls, so the register keeps its size.
inline constexpr int64_t kCallsBeforeRestore = 64;

// Scatters n over 32 bits, so that the PIDs of consecutive applications do not sort together.
inline uint32_t Scatter(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

inline std::string PidOf(int64_t n) {
  char text[kPidLength + 8];
  std::snprintf(text, sizeof text, "{%08X-APP-%06u}", static_cast<unsigned>(Scatter(static_cast<uint32_t>(n) + 1)),
                static_cast<unsigned>(n % 1000000));
  return text;
}
inline std::string VerOf(int64_t n) { return "1.0." + std::to_string(n); }
inline std::string PathOf(int64_t n) { return "C:\\Program Files\\Vendor\\App" + std::to_string(n); }
inline std::string NameOf(int64_t n) { return "Application " + std::to_string(n); }

inline WString W(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return WString(wide.begin(), wide.end());
}

// Makes the repository at its Windows path hold applications 0 to count - 1, with the extension
// field defined as the first SetAppRepoExt of a register defines it (which leaves the journal a
// register keeps from its first change on).
inline void BuildRegister(const std::string& repository, int64_t count) {
  std::filesystem::create_directories(std::filesystem::path(HostPath(repository)).parent_path());
  DeleteFileAt(repository);
  DeleteFileAt(repository + ".~jrn");
  {
    TAppRepoTable repo(repository, kAppRepoTableName, 2);
    for (int64_t n = 0; n < count; ++n) {
      repo.NewRecord();
      repo.SetPID(PidOf(n));
      repo.SetVer(VerOf(n));
      repo.SetAppPath(PathOf(n));
      repo.SetAppName(NameOf(n));
      repo.SetMain("app.exe");
      repo.SetExccmd("--start");
      repo.Post();
    }
    repo.Flush(true);
  }
  if (SetAppRepoExt(W(PidOf(0)).c_str(), W(kExtName).c_str(), W("blue").c_str()) != 0) {
    throw std::runtime_error("the extension field could not be defined");
  }
}

// A caller's output buffer and the variable that points at it.
struct OutBuffer {
  explicit OutBuffer(size_t characters, const std::string& preset = {}) : storage(characters, WCHAR{0}) {
    const WString text = W(preset);
    std::copy(text.begin(), text.end(), storage.begin());
  }
  std::vector<WCHAR> storage;
  WCHAR* pointer = storage.data();
};

// The exported calls of the comparison on a register of count applications, with what a caller
// keeps between calls. Call n of a kind works on its own application (a new PID for InstallNew,
// one of the register's otherwise); each answers what the export answered.
class OurCalls {
 public:
  explicit OurCalls(int64_t count)
      : count_(count), info_(4096), list_(static_cast<size_t>(count + kCallsBeforeRestore) * (kPidLength + 1) + 1) {
    // The PID texts and the template are ready before a query: the caller has them at hand.
    for (int64_t n = 0; n < count; ++n) pids_.push_back(W(PidOf(n)));
  }

  // The application of call n of a kind that works on the register's applications.
  int64_t Existing(int64_t call) const { return call * 7 % count_; }
  // The application of call n of InstallNew: above the register's, a fresh one for every call
  // until the files are put back.
  int64_t New(int64_t call) const { return count_ + 1 + call % kCallsBeforeRestore; }

  int32_t Query(int64_t call) {
    std::copy(infoTemplate_.begin(), infoTemplate_.end(), info_.storage.begin());
    info_.storage[infoTemplate_.size()] = 0;
    return QueryAppRepo(pids_[static_cast<size_t>(Existing(call))].c_str(), &version_.pointer, &path_.pointer,
                        &info_.pointer);
  }
  int32_t InstallNew(int64_t call) { return Install(PidOf(New(call)), "2.0"); }
  int32_t InstallExisting(int64_t call) { return Install(PidOf(Existing(call)), "2.0"); }
  int32_t Update(int64_t call) {
    const WString pid = W(PidOf(Existing(call))), version = W("3.0"), path = W("C:\\Moved");
    return UpdateAppRepo(pid.c_str(), version.c_str(), path.c_str());
  }
  int32_t PidList(int64_t) { return GetAppRepoPIDList(&list_.pointer); }
  int32_t SetExt(int64_t call) {
    const WString pid = W(PidOf(Existing(call))), name = W(kExtName), value = W("green");
    return SetAppRepoExt(pid.c_str(), name.c_str(), value.c_str());
  }

  // The size of the last PIDList's answer, its closing zero included.
  size_t PidListAnswerBytes() const {
    size_t length = 0;
    while (list_.storage[length] != 0) ++length;
    return (length + 1) * sizeof(WCHAR);
  }

 private:
  static int32_t Install(const std::string& pid, const std::string& version) {
    const WString p = W(pid), v = W(version), a = W("%WinDrive%Program Files\\Vendor\\New");
    const WString info = W("Name=New application;Main=%WinDrive%new.exe;Exccmd=--go");
    const WCHAR* infoPointer = info.c_str();
    return InstallAppToRepo(p.c_str(), v.c_str(), a.c_str(), &infoPointer);
  }

  int64_t count_;
  std::vector<WString> pids_;
  const WString infoTemplate_ = W("Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=");
  OutBuffer version_{256}, path_{1024}, info_, list_;
};

// What a call cannot do without: open the file with sharing, lock it, map it, read its trailer
// (on posix a view reads what is asked for), let go of it. Answers the trailer's last byte.
inline uint8_t OpenLockMapClose(const std::string& path) {
  FileHandle file = OpenExistingFile(path, false, FileShare::ReadWrite);
  MappedView view;
  if (!file.IsOpen() || view.Map(file, static_cast<uint64_t>(file.Size())) != MapResult::Mapped) {
    throw std::runtime_error("the floor could not map the repository");
  }
  const uint8_t* trailer = view.Bytes(view.Size() - 8, 8);
  if (trailer == nullptr) throw std::runtime_error("the floor could not read the repository");
  const uint8_t last = trailer[7];
  view.Release();
  file.Close();
  return last;
}

}  // namespace apprepo::compare
