#include "RestoreStress.h"

#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace apprepo::stress {
namespace {

// The last change of an application that answered 0: when it started, and the version it left
// ("-": not registered). Before any, nothing is registered.
struct Settled {
  int64_t start = std::numeric_limits<int64_t>::min();
  std::string version = "-";
};

// True when a restore may have come after the change and before the end of the read.
bool MayBeRestored(const Settled& settled, int64_t readEnd, const std::vector<RestoreSpan>& restores) {
  for (const RestoreSpan& restore : restores) {
    if (restore.end > settled.start && restore.start < readEnd) return true;
  }
  return false;
}

std::string Shown(const std::string& version) { return version == "-" ? "not registered" : "version " + version; }

}  // namespace

int32_t QueryVersion(const std::string& pid, std::string& version) {
  constexpr int32_t kRoom = 1024;
  std::vector<WCHAR> ver(kRoom), path(kRoom), info(kRoom);
  int32_t needed[3] = {};
  const int32_t answer = QueryAppRepoEx(W(pid).c_str(), ver.data(), kRoom, &needed[0], path.data(), kRoom, &needed[1],
                                        info.data(), kRoom, &needed[2]);
  version = "-";
  if (answer == 0) {
    std::u16string wide;
    for (const WCHAR* at = ver.data(); *at != 0; ++at) wide += static_cast<char16_t>(*at);
    version = Utf16ToUtf8(wide);
  }
  return answer;
}

bool ReadSteps(const std::string& path, std::vector<LoggedStep>& steps) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    LoggedStep step;
    if (!(fields >> step.op >> step.pid >> step.value >> step.start >> step.end >> step.answer >> step.read)) {
      return false;
    }
    steps.push_back(step);
  }
  return true;
}

void JudgeSteps(const std::vector<LoggedStep>& steps, const std::vector<RestoreSpan>& restores,
                const std::vector<std::pair<std::string, std::string>>& finalVersions, StepCounts& counts,
                std::vector<std::string>& problems) {
  std::map<std::string, Settled> settled;
  // Whether what was read fits the last settled change, and counts a read a restore makes uncertain.
  const auto fits = [&](const std::string& pid, const std::string& read, int64_t readEnd, const std::string& what) {
    const Settled& last = settled[pid];
    const bool restored = MayBeRestored(last, readEnd, restores);
    if (restored) ++counts.uncertain;
    if (read == last.version || (restored && read == "-")) return;
    problems.push_back(what + ": " + pid + " is " + Shown(read) + ", but its last change that answered 0 left " +
                       Shown(last.version) + (restored ? " (or, after a restore, not registered)" : ""));
  };
  for (const LoggedStep& step : steps) {
    const std::string call = std::string("call ") + step.op + " " + step.pid;
    if (step.answer == -1) {
      ++counts.notAccessible;
      continue;
    }
    switch (step.op) {
      case 'I':
      case 'U':
      case 'R':
        ++counts.changes;
        if (step.answer == 0) {
          settled[step.pid] = Settled{step.start, step.op == 'R' ? std::string("-") : step.value};
        } else if (step.answer == 1 && step.op != 'I') {
          // "No such PID" is true only where nothing may be registered.
          fits(step.pid, "-", step.end, call + " answered 1");
        } else {
          problems.push_back(call + " answered " + std::to_string(step.answer));
        }
        break;
      case 'Q':
        ++counts.reads;
        if (step.answer != 0 && step.answer != 1) {
          problems.push_back(call + " answered " + std::to_string(step.answer));
        } else {
          fits(step.pid, step.answer == 0 ? step.read : "-", step.end, "a query");
        }
        break;
      case 'S':
        ++counts.reads;
        if (step.answer != 0 || step.read != "seed") ++counts.seedMissed;
        break;
      default:
        ++counts.reads;
        if (step.answer != 0) problems.push_back("the PID list answered " + std::to_string(step.answer));
        break;
    }
  }
  for (const auto& [pid, version] : finalVersions) {
    fits(pid, version, std::numeric_limits<int64_t>::max(), "at the end");
  }
}

}  // namespace apprepo::stress
