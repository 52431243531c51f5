// A worker of the restore stress: for SECONDS it changes and reads applications of its own on the
// machine's repository through the exported functions, now and then a seeded one and the whole PID
// list, while the controller puts backups in the register's place. Each call is logged with its
// start and end on the machine's steady clock, which every process shares, and its answer:
//   <op> <pid> <value> <start ns> <end ns> <answer> <version read>
// op: I install (value the version), U update, R remove, Q query of its own, S query of a seeded
// one, L the PID list; "-" stands for no value. The log is written at the end:
//   e2e_restore_stress_worker INDEX SECONDS SEEDED LOG
// Exit 0 when the log is written, 2 on wrong arguments, 3 when the log cannot be written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "RestoreStress.h"
#include "VNAppRepo.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using namespace apprepo::stress;

// Room for the whole PID list of the larger backup.
constexpr size_t kListRoom = size_t{1} << 22;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: e2e_restore_stress_worker INDEX SECONDS SEEDED LOG\n");
    return 2;
  }
  const int index = std::atoi(argv[1]), seeded = std::atoi(argv[3]);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  if (index < 0 || seeded <= 0) return 2;
  std::mt19937 random(static_cast<uint32_t>(index) * 7919u + 1u);
  std::vector<WCHAR> list(kListRoom);
  std::string log;
  for (int64_t seq = 0; std::chrono::steady_clock::now() < until; ++seq) {
    const std::string pid = WorkerPID(index, static_cast<int>(random() % kRestorePIDsPerWorker));
    const unsigned pick = random() % 20;
    const std::string s = std::to_string(seq);
    char op = 'Q';
    std::string value = "-", read = "-", target = pid;
    const int64_t start = SteadyNanoseconds();
    int32_t answer = 0;
    if (pick < 6) {
      op = 'I', value = "i" + s;
      const WString info = W("Name=n" + s);
      const WCHAR* infoPointer = info.c_str();
      answer = InstallAppToRepo(W(pid).c_str(), W(value).c_str(), W("C:\\Apps\\" + pid).c_str(), &infoPointer);
    } else if (pick < 9) {
      op = 'U', value = "u" + s;
      answer = UpdateAppRepo(W(pid).c_str(), W(value).c_str(), W("C:\\Apps\\u" + s).c_str());
    } else if (pick < 11) {
      op = 'R';
      answer = DeleteAppRepo(W(pid).c_str());
    } else if (pick < 17) {
      answer = QueryVersion(pid, read);
    } else if (pick < 19) {
      // Every backup holds seed0 up to its count: a seeded application is always registered.
      op = 'S', target = "seed" + std::to_string(random() % static_cast<unsigned>(seeded));
      answer = QueryVersion(target, read);
    } else {
      op = 'L', target = "-";
      int32_t needed = 0;
      answer = GetAppRepoPIDListEx(list.data(), static_cast<int32_t>(list.size()), &needed);
    }
    const int64_t end = SteadyNanoseconds();
    log += std::string(1, op) + " " + target + " " + value + " " + std::to_string(start) + " " + std::to_string(end) +
           " " + std::to_string(answer) + " " + read + "\n";
  }
  std::FILE* file = std::fopen(argv[4], "wb");
  if (file == nullptr) return 3;
  const bool written = std::fwrite(log.data(), 1, log.size(), file) == log.size();
  return std::fclose(file) == 0 && written ? 0 : 3;
}
