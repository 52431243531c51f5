// Random sequences of the exported C calls with random texts (lone surrogates, control
// characters, ';', texts past the limits), random capacities and null pointers, on a register of
// the fuzzer's own: no call crashes or writes outside a buffer, and every answer agrees with a
// model of the register built from the rules of the calls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "VNAppRepo.h"

namespace {

using Text = std::basic_string<WCHAR>;

// Reads the fuzzer's bytes as choices; zeros once they are used up.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Left() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A text of the pieces that break the rules and of ordinary ones. A fifth piece makes it long:
// past the PID's limit, or far past.
Text MakeText(Choices& choices) {
  Text text;
  const size_t pieces = choices.Byte() % 6;
  for (size_t n = 0; n < pieces; ++n) {
    switch (choices.Byte() % 10) {
      case 0: text += WCHAR(';'); break;
      case 1: text += WCHAR('\n'); break;
      case 2: text += WCHAR(0x7F); break;
      case 3: text += WCHAR(0xD800); break;  // a lone high surrogate, unless a low one follows
      case 4: text += WCHAR(0xDC00); break;
      case 5: text += WCHAR(0xE9); break;    // é
      case 6: text += Text(choices.Byte() % 2 == 0 ? 300 : 33000, WCHAR('L')); break;
      default: text += WCHAR('a' + choices.Byte() % 3); break;
    }
  }
  return text;
}

bool LoneSurrogate(const Text& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<uint16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < text.size() && static_cast<uint16_t>(text[i + 1]) >= 0xDC00 &&
          static_cast<uint16_t>(text[i + 1]) <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
  }
  return false;
}

bool Fits(const Text& text, size_t limit) { return !LoneSurrogate(text) && text.size() <= limit; }

bool ChangeablePID(const Text& pid) {
  if (pid.empty() || !Fits(pid, VNAPPREPO_MAX_PID_LENGTH)) return false;
  for (const WCHAR unit : pid) {
    if (unit == WCHAR(';') || unit < 0x20 || unit == 0x7F) return false;
  }
  return true;
}

struct Entry {
  Text version, path;
};

// A caller's buffer with guards on both sides.
class Guarded {
 public:
  explicit Guarded(size_t capacity) : storage_(capacity + 2 * kGuard, WCHAR(0x5A5A)) {}
  WCHAR* Data() { return storage_.data() + kGuard; }
  bool GuardsKept() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (storage_[i] != WCHAR(0x5A5A) || storage_[storage_.size() - 1 - i] != WCHAR(0x5A5A)) return false;
    }
    return true;
  }
  Text Answer() { return Text(Data()); }

 private:
  static constexpr size_t kGuard = 8;
  std::vector<WCHAR> storage_;
};

void Require(bool condition) {
  if (!condition) std::abort();
}

const WCHAR* OrNull(const Text& text, Choices& choices) { return choices.Byte() % 8 == 0 ? nullptr : text.c_str(); }

}  // namespace

std::string& Prefix() {
  static std::string prefix;
  return prefix;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Prefix() = std::filesystem::temp_directory_path().string() + "/exports-fuzz-" + std::to_string(::getpid());
  std::filesystem::create_directories(Prefix() + "/drive_c/Varnolt/Common");
  ::setenv("VNAPPREPO_PREFIX", Prefix().c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(Prefix(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input starts from the empty register.
  std::map<Text, Entry> model;
  {
    Guarded list(1 << 16);
    int32_t needed = 0;
    Require(GetAppRepoPIDListEx(list.Data(), 1 << 16, &needed) == 0);
    Text all = list.Answer();
    for (size_t start = 0; start < all.size();) {
      const size_t end = all.find(WCHAR(';'), start);
      DeleteAppRepo(all.substr(start, end - start).c_str());
      start = end + 1;
    }
  }

  Choices choices(data, size);
  for (int step = 0; step < 24 && choices.Left(); ++step) {
    const Text pid = MakeText(choices), version = MakeText(choices), path = MakeText(choices);
    const WCHAR* pidArgument = OrNull(pid, choices);
    const Text pidGiven = pidArgument == nullptr ? Text() : pid;
    switch (choices.Byte() % 5) {
      case 0: {  // install, without an info string or with one from the same pieces
        const WCHAR* versionArgument = OrNull(version, choices);
        const WCHAR* pathArgument = OrNull(path, choices);
        const Text versionGiven = versionArgument == nullptr ? Text() : version;
        const Text pathGiven = pathArgument == nullptr ? Text() : path;
        const int32_t result = InstallAppToRepo(pidArgument, versionArgument, pathArgument, nullptr);
        const bool valid = ChangeablePID(pidGiven) && Fits(versionGiven, VNAPPREPO_MAX_VERSION_LENGTH) &&
                           Fits(pathGiven, VNAPPREPO_MAX_PATH_LENGTH);
        Require(result == (valid ? 0 : -1));
        if (valid) model[pidGiven] = {versionGiven, pathGiven};
        break;
      }
      case 1: {  // update
        const int32_t result = UpdateAppRepo(pidArgument, version.c_str(), path.c_str());
        const bool valid = ChangeablePID(pidGiven) && Fits(version, VNAPPREPO_MAX_VERSION_LENGTH) &&
                           Fits(path, VNAPPREPO_MAX_PATH_LENGTH);
        if (!valid) {
          Require(result == -1);
        } else if (model.count(pidGiven) == 0) {
          Require(result == 1);
        } else {
          Require(result == 0);
          model[pidGiven] = {version, path};
        }
        break;
      }
      case 2: {  // remove: any PID is looked up
        const int32_t result = DeleteAppRepo(pidArgument);
        if (LoneSurrogate(pidGiven)) {
          Require(result == -1);
        } else {
          Require(result == (model.erase(pidGiven) == 1 ? 0 : 1));
        }
        break;
      }
      case 3: {  // the sized query with random capacities, null buffers and null counts
        const size_t capacity = choices.Byte() % 2 == 0 ? choices.Byte() % 8 : 40000;
        Guarded versionBuffer(capacity), pathBuffer(capacity);
        int32_t versionNeeded = -7, pathNeeded = -7;
        const bool nulls = choices.Byte() % 4 == 0;
        const int32_t result = QueryAppRepoEx(pidArgument, nulls ? nullptr : versionBuffer.Data(),
                                              static_cast<int32_t>(capacity), &versionNeeded,
                                              pathBuffer.Data(), static_cast<int32_t>(capacity),
                                              nulls ? nullptr : &pathNeeded, nullptr, 0, nullptr);
        Require(versionBuffer.GuardsKept() && pathBuffer.GuardsKept());
        const auto found = model.find(pidGiven);
        if (LoneSurrogate(pidGiven) || found == model.end()) {
          Require(result == 1 && versionNeeded == 0);
          break;
        }
        // A null buffer is never too small; each count is set on 0 and on 234.
        const Entry& entry = found->second;
        const bool fit = (nulls || entry.version.size() + 1 <= capacity) && entry.path.size() + 1 <= capacity;
        Require(result == (fit ? 0 : VNAPPREPO_RESULT_MORE_DATA));
        Require(versionNeeded == static_cast<int32_t>(entry.version.size() + 1));
        Require(nulls || pathNeeded == static_cast<int32_t>(entry.path.size() + 1));
        if (fit) Require(pathBuffer.Answer() == entry.path && (nulls || versionBuffer.Answer() == entry.version));
        break;
      }
      default: {  // the PID list holds the model's PIDs
        Guarded list(1 << 20);
        int32_t needed = 0;
        Require(GetAppRepoPIDListEx(list.Data(), 1 << 20, &needed) == 0 && list.GuardsKept());
        size_t count = 0;
        const Text all = list.Answer();
        for (const WCHAR unit : all) count += unit == WCHAR(';');
        Require(count == model.size());
        for (const auto& [known, entry] : model) Require(all.find(known + WCHAR(';')) != Text::npos);
        break;
      }
    }
  }
  return 0;
}
