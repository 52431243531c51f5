// A worker of the kill stress: makes its calls (StressCalls.h) on the machine's repository through
// the exported functions, logging each before and after, until it has made CALLS of them:
//   e2e_stress_worker INDEX CALLS LOG
// Started again after a kill, it first reads what the call the kill cut short left of its PID and
// logs it, then goes on after that call. Exit 0 when done, 2 on wrong arguments or a log it
// cannot write.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "StressCalls.h"
#include "StressModel.h"
#include "VNAppRepo.h"
#include "platform/Platform.h"
#include "support/WindowsFaultModel.h"

namespace {

using namespace apprepo;
using namespace apprepo::stress;

using WString = std::basic_string<WCHAR>;

WString W(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return WString(wide.begin(), wide.end());
}

int32_t Make(const StressCall& call) {
  const WString pid = W(call.pid), a = W(call.a), b = W(call.b);
  switch (call.kind) {
    case CallKind::Install: {
      const WString info = W("Name=n" + std::to_string(call.seq) + ";Main=main.exe");
      const WCHAR* infoPointer = info.c_str();
      return InstallAppToRepo(pid.c_str(), a.c_str(), b.c_str(), &infoPointer);
    }
    case CallKind::Update: return UpdateAppRepo(pid.c_str(), a.c_str(), b.c_str());
    case CallKind::Remove: return DeleteAppRepo(pid.c_str());
    case CallKind::SetExt: return SetAppRepoExt(pid.c_str(), a.c_str(), b.c_str());
    case CallKind::ClearExt: return DeleteAppRepoExt(pid.c_str(), a.c_str());
  }
  return -9;
}

std::string Narrow(const WCHAR* text) {
  std::u16string wide;
  for (; *text != 0; ++text) wide += static_cast<char16_t>(*text);
  return Utf16ToUtf8(wide);
}

// The seq after the last intent line of the log (0 for none); whether the log ends mid-line, and
// whether that call is still to be settled (no answer and no settled state follow it).
int64_t NextSeq(const std::string& log, bool& endsMidLine, bool& unsettled) {
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  endsMidLine = !text.empty() && text.back() != '\n';
  int64_t next = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line) && !lines.eof();) {
    if (line.size() > 2 && line[0] == 'T') next = std::strtoll(line.c_str() + 2, nullptr, 10) + 1;
    if (line.size() > 2) unsettled = line[0] == 'T';
  }
  return next;
}

// What the register holds of pid, read through the exported functions (its info values and the
// values of the stress's extension fields); false when a read answered anything unforeseen.
bool ReadState(const std::string& pid, AppState& state) {
  constexpr size_t kRoom = 4096;
  std::vector<WCHAR> version(kRoom), path(kRoom), info(kRoom), value(kRoom);
  WCHAR* versionOut = version.data();
  WCHAR* pathOut = path.data();
  WCHAR* infoOut = info.data();
  const WString wide = W(pid);
  state = AppState{};
  const int32_t answer = QueryAppRepo(wide.c_str(), &versionOut, &pathOut, &infoOut);
  if (answer == 1) return true;
  if (answer != 0) return false;
  state.present = true;
  state.version = Narrow(version.data());
  state.path = Narrow(path.data());
  // "Name=...;Main=..." with none of the stress's values holding ';' or '='.
  std::istringstream pairs(Narrow(info.data()));
  for (std::string pair; std::getline(pairs, pair, ';');) {
    const size_t equals = pair.find('=');
    for (size_t slot = 0; slot < kInfoNames.size(); ++slot) {
      if (pair.substr(0, equals) == kInfoNames[slot] && equals != std::string::npos) state.info[slot] = pair.substr(equals + 1);
    }
  }
  for (int number = 0; number < kExtFields; ++number) {
    const std::string field = "F" + std::to_string(number);
    value[0] = 0;
    WCHAR* valueOut = value.data();
    const int32_t got = GetAppRepoExt(wide.c_str(), W(field).c_str(), &valueOut);
    if (got != 0 && got != 2) return false;
    if (got == 0 && value[0] != 0) state.ext[field] = Narrow(value.data());
  }
  return true;
}

bool Append(std::FILE* file, const std::string& line) {
  return std::fputs(line.c_str(), file) >= 0 && std::fflush(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: e2e_stress_worker INDEX CALLS LOG\n");
    return 2;
  }
  apprepo::testing::InstallScannerModelFromEnvironment();
  const int worker = std::atoi(argv[1]);
  const int64_t calls = std::atoll(argv[2]);
  const std::string log = argv[3];
  bool endsMidLine = false, unsettled = false;
  const int64_t first = NextSeq(log, endsMidLine, unsettled);
  std::FILE* file = std::fopen(log.c_str(), "ab");
  if (file == nullptr || (endsMidLine && !Append(file, "\n"))) return 2;
  if (unsettled) {
    // Only this worker changes its PIDs: what a read finds now is what the cut call left. A read
    // that the gate turned away is tried again; failing that, the call stays open in the model.
    AppState state;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (ReadState(MakeCall(worker, first - 1).pid, state)) {
        if (!Append(file, SettleLine(first - 1, state))) return 2;
        break;
      }
    }
  }
  for (int64_t seq = first; seq < calls; ++seq) {
    const StressCall call = MakeCall(worker, seq);
    if (!Append(file, IntentLine(call))) return 2;
    const auto began = std::chrono::steady_clock::now();
    const int32_t answer = Make(call);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    if (!Append(file, AnswerLine(seq, answer, took.count()))) return 2;
  }
  std::fclose(file);
  return 0;
}
