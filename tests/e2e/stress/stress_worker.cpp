// A worker of the kill stress: makes its calls (StressCalls.h) on the machine's repository through
// the exported functions, logging each before and after, until it has made CALLS of them:
//   e2e_stress_worker INDEX CALLS LOG
// Started again after a kill, it goes on after the last call its log names. Exit 0 when done,
// 2 on wrong arguments or a log it cannot write.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "StressCalls.h"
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

// The seq after the last intent line of the log (0 for none); whether the log ends mid-line.
int64_t NextSeq(const std::string& log, bool& endsMidLine) {
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  endsMidLine = !text.empty() && text.back() != '\n';
  int64_t next = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 2 && line[0] == 'T') next = std::strtoll(line.c_str() + 2, nullptr, 10) + 1;
  }
  return next;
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
  bool endsMidLine = false;
  const int64_t first = NextSeq(log, endsMidLine);
  std::FILE* file = std::fopen(log.c_str(), "ab");
  if (file == nullptr || (endsMidLine && !Append(file, "\n"))) return 2;
  for (int64_t seq = first; seq < calls; ++seq) {
    const StressCall call = MakeCall(worker, seq);
    if (!Append(file, IntentLine(call))) return 2;
    const int32_t answer = Make(call);
    if (!Append(file, AnswerLine(seq, answer))) return 2;
  }
  std::fclose(file);
  return 0;
}
