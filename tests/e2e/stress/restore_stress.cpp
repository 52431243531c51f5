// The restore stress: six worker processes change and read applications of their own through the
// library while this process puts backups in the register's place, a larger and a smaller one in
// turn, in one round for each way:
//   restore  `apprepo restore BACKUP`
//   mv       the backup copied beside the register, then renamed over it
//   cp       the register cut and written again in place, as cp does
// No worker may be killed by a signal (a reader of a file cut under it must not die of SIGBUS).
// After the restore and mv rounds no change that answered 0 may be lost but to a restore that may
// have come after it (RestoreStress.h), every read must fit, every seeded application must always
// have been found, and `apprepo check` must find the register sound. A copy in place makes readers
// answer from a half-written file meanwhile: its round counts what they saw. Under Windows a
// register that others hold cannot be cut, so the cp round copies nothing there.
//   e2e_restore_stress WORKER APPREPO WORKDIR SECONDS-PER-ROUND SEEDED
// SEEDED is the larger backup's applications (the smaller holds a twentieth). Exit 0 when all held.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RestoreStress.h"
#include "StressModel.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using namespace apprepo::stress;

constexpr int kWorkers = 6;
// Pieces of the copy in place: each a write of its own, so that readers meet every length.
constexpr size_t kCopyPiece = 4096;

int Fail(const std::string& message) {
  std::fprintf(stderr, "restore stress: %s\n", message.c_str());
  return 1;
}

std::string ReadBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& hostPath, const std::string& bytes, bool inPieces) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  for (size_t at = 0; out && at < bytes.size(); at += kCopyPiece) {
    out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(kCopyPiece, bytes.size() - at)));
    if (inPieces) out.flush();
  }
  out.close();
  return !out.fail();
}

struct Round {
  std::string method;
  int restores = 0, refused = 0;
  std::vector<RestoreSpan> spans;
};

// Puts one backup in the register's place by the round's way; false when it was refused.
bool PutBack(const Round& round, const std::string& apprepo, const std::string& backup, const std::string& bytes,
             const std::string& repository, int64_t& start, int64_t& end) {
  if (round.method == "restore") {
    start = SteadyNanoseconds();
    auto process = ChildProcess::Start(apprepo, {"restore", backup});
    const int code = process == nullptr ? -1 : process->Wait();
    end = SteadyNanoseconds();
    return code == 0;
  }
  if (round.method == "mv") {
    const std::string beside = repository + ".~stress";
    if (!WriteBytes(HostPath(beside), bytes, false)) return false;
    start = SteadyNanoseconds();
    const bool renamed = RenameFile(beside, repository, true);
    end = SteadyNanoseconds();
    if (!renamed) DeleteFileAt(beside);
    return renamed;
  }
  start = SteadyNanoseconds();
  const bool copied = WriteBytes(HostPath(repository), bytes, true);
  end = SteadyNanoseconds();
  return copied;
}

int RunRound(Round& round, const std::string& workerProgram, const std::string& apprepo, const std::string& workDir,
             int seconds, int smallCount, const std::string backups[2], const std::string& repository) {
  for (const char* suffix : {"", ".~jrn", ".~new"}) DeleteFileAt(repository + suffix);
  const std::string bytes[2] = {ReadBytes(HostPath(backups[0])), ReadBytes(HostPath(backups[1]))};
  if (!WriteBytes(HostPath(repository), bytes[0], false)) return Fail("cannot put the first backup in place");

  std::vector<std::unique_ptr<ChildProcess>> workers;
  std::vector<std::string> logs;
  for (int index = 0; index < kWorkers; ++index) {
    const std::string name = round.method + "-worker" + std::to_string(index) + ".log";
    logs.push_back((std::filesystem::path(workDir) / name).string());
    workers.push_back(ChildProcess::Start(
        workerProgram, {std::to_string(index), std::to_string(seconds), std::to_string(smallCount), logs.back()}));
    if (workers.back() == nullptr) return Fail("cannot start " + workerProgram);
  }
  std::mt19937 random(static_cast<uint32_t>(round.method.size()) * 40503u);
  std::vector<int> codes(kWorkers, 0);
  for (size_t running = workers.size(), which = 1; running > 0;) {
    SleepFor(100 + static_cast<int>(random() % 250));
    int64_t start = 0, end = 0;
    which = 1 - which;
    if (PutBack(round, apprepo, backups[which], bytes[which], repository, start, end)) {
      ++round.restores;
    } else {
      ++round.refused;
    }
    // A refused one may still have happened (a restore stopped after its rename, a copy cut short).
    if (end != 0) round.spans.push_back({start, end});
    running = 0;
    for (size_t index = 0; index < workers.size(); ++index) {
      if (!workers[index]->Ended(codes[index])) ++running;
    }
  }
  int failed = 0;
  for (size_t index = 0; index < workers.size(); ++index) {
    if (codes[index] == 0) continue;
    ++failed;
    Fail(round.method + ": worker " + std::to_string(index) +
         (codes[index] == -1 ? " was killed by a signal" : " exited with " + std::to_string(codes[index])));
  }
  if (failed != 0) return 1;

  StepCounts counts;
  std::vector<std::string> problems;
  const bool judged = round.method != "cp";
  for (int index = 0; index < kWorkers; ++index) {
    std::vector<LoggedStep> steps;
    const std::string& log = logs[static_cast<size_t>(index)];
    if (!ReadSteps(log, steps)) return Fail("cannot read " + log);
    std::vector<std::pair<std::string, std::string>> finals;
    if (judged) {
      for (int number = 0; number < kRestorePIDsPerWorker; ++number) {
        std::string version;
        const std::string pid = WorkerPID(index, number);
        if (QueryVersion(pid, version) == -1) return Fail(round.method + ": the register does not answer at the end");
        finals.emplace_back(pid, version);
      }
    }
    std::vector<std::string> found;
    JudgeSteps(steps, round.spans, finals, counts, found);
    for (const std::string& problem : found) problems.push_back("worker " + std::to_string(index) + ", " + problem);
  }
  std::printf("restore stress, %s: %d put back (%d refused); %d changes, %d reads (%d made uncertain by a restore); "
              "%d answered -1, %d seeded applications not found\n",
              round.method.c_str(), round.restores, round.refused, counts.changes, counts.reads, counts.uncertain,
              counts.notAccessible, counts.seedMissed);
  if (!judged) return 0;
  if (round.restores == 0) return Fail(round.method + ": no backup was put back");
  if (round.method == "restore" && round.refused != 0) return Fail("restore: apprepo restore failed");
  for (size_t index = 0; index < problems.size() && index < 20; ++index) Fail(round.method + ": " + problems[index]);
  if (!problems.empty()) return Fail(round.method + ": " + std::to_string(problems.size()) + " problems");
  if (counts.seedMissed != 0) return Fail(round.method + ": a reader found a seeded application missing");
  if (counts.notAccessible != 0) return Fail(round.method + ": calls answered -1");
  auto check = ChildProcess::Start(apprepo, {"check", HostPath(repository)});
  if (check == nullptr || check->Wait() != 0) {
    return Fail(round.method + ": apprepo check does not find the register sound");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: e2e_restore_stress WORKER APPREPO WORKDIR SECONDS-PER-ROUND SEEDED\n");
    return 2;
  }
  const std::string workerProgram = argv[1], apprepo = argv[2], workDir = argv[3];
  const int seconds = std::atoi(argv[4]), seeded = std::atoi(argv[5]);
  if (seconds <= 0 || seeded < 20) return 2;
  const int smallCount = seeded / 20;

  const std::string repository = GetRepositoryPath();
  if (!CreateFolders(repository.substr(0, repository.rfind('\\')))) return Fail("cannot create the register's folder");
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);
  std::filesystem::create_directories(workDir);
  const std::string backups[2] = {(std::filesystem::path(workDir) / "larger.info").string(),
                                  (std::filesystem::path(workDir) / "smaller.info").string()};
  if (!SeedRegister(backups[0], seeded) || !SeedRegister(backups[1], smallCount)) {
    return Fail("cannot make the backups");
  }

  int result = 0;
  for (const char* method : {"restore", "mv", "cp"}) {
    Round round;
    round.method = method;
    if (RunRound(round, workerProgram, apprepo, workDir, seconds, smallCount, backups, repository) != 0) result = 1;
  }
  for (const char* suffix : {"", ".~jrn", ".~new"}) DeleteFileAt(repository + suffix);
  return result;
}
