// The kill stress: WORKERS worker processes make CALLS changing calls each on the machine's
// repository while this controller kills a random worker in the middle of a call about once in
// KILL_EVERY answered calls, and starts it again. Afterwards the register must open, `apprepo check`
// must find it clean, and every change that answered 0 and that no later call superseded must be
// in it.
//   e2e_kill_stress WORKER APPREPO WORKDIR WORKERS CALLS KILL_EVERY SECONDS SEED
// Exit 0 when the register holds what the logs allow; 1 otherwise (or when the stress ran out of
// its SECONDS); 2 on wrong arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "StressModel.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using namespace apprepo::stress;

// How often the controller looks at the logs.
constexpr int kPollMilliseconds = 2;

struct Worker {
  std::string log;
  std::unique_ptr<ChildProcess> process;
  bool done = false;
  // What the controller has read of the log so far.
  std::streamoff readTo = 0;
  std::string partial;
  bool inCall = false;  // the last complete line is an intent: the worker is in a call
  int answers = 0;
};

// Reads what the worker appended since the last look.
void Follow(Worker& worker) {
  std::ifstream in(worker.log, std::ios::binary);
  if (!in) return;
  in.seekg(worker.readTo);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  worker.readTo += static_cast<std::streamoff>(text.size());
  text = worker.partial + text;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (text[start] == 'T') worker.inCall = true;
    if (text[start] == 'A') worker.inCall = false, ++worker.answers;
  }
  worker.partial = text.substr(start);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "kill stress: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: e2e_kill_stress WORKER APPREPO WORKDIR WORKERS CALLS KILL_EVERY SECONDS SEED\n");
    return 2;
  }
  const std::string workerProgram = argv[1], cliProgram = argv[2], workDir = argv[3];
  const int workerCount = std::atoi(argv[4]), calls = std::atoi(argv[5]), killEvery = std::atoi(argv[6]);
  const auto budget = std::chrono::seconds(std::atoi(argv[7]));
  const int seed = std::atoi(argv[8]);
  if (workerCount <= 0 || calls <= 0 || killEvery <= 0 || seed < 0) return 2;

  // A fresh register: its folder made ready as an installer does, no file in it.
  const std::string repository = GetRepositoryPath();
  const std::string folder = repository.substr(0, repository.rfind('\\'));
  if (!CreateFolders(folder)) return Fail("cannot create " + HostPath(folder));
  for (const char* suffix : {"", ".~jrn", ".~new"}) DeleteFileAt(repository + suffix);
  if (!SeedRegister(repository, seed)) return Fail("cannot seed the register");
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);
  std::filesystem::create_directories(workDir);

  std::vector<Worker> workers(static_cast<size_t>(workerCount));
  const auto start = [&](size_t index) {
    workers[index].process = ChildProcess::Start(
        workerProgram, {std::to_string(index), std::to_string(calls), workers[index].log});
    return workers[index].process != nullptr;
  };
  for (size_t index = 0; index < workers.size(); ++index) {
    workers[index].log = (std::filesystem::path(workDir) / ("worker" + std::to_string(index) + ".log")).string();
    if (!start(index)) return Fail("cannot start " + workerProgram);
  }

  std::mt19937 random(20261223);
  std::uniform_int_distribution<int> gap(killEvery / 2, killEvery + killEvery / 2);
  const auto began = std::chrono::steady_clock::now();
  int kills = 0, nextKill = gap(random);
  for (;;) {
    int answers = 0;
    size_t running = 0;
    std::vector<size_t> inCall;
    for (size_t index = 0; index < workers.size(); ++index) {
      Worker& worker = workers[index];
      Follow(worker);
      answers += worker.answers;
      if (worker.done) continue;
      int code = 0;
      if (worker.process->Ended(code)) {
        if (code != 0) return Fail("worker " + std::to_string(index) + " exited with " + std::to_string(code));
        worker.done = true;
        continue;
      }
      ++running;
      if (worker.inCall) inCall.push_back(index);
    }
    if (running == 0) break;
    if (std::chrono::steady_clock::now() - began > budget) {
      return Fail("not done within " + std::to_string(budget.count()) + " s (" + std::to_string(answers) + " answers)");
    }
    if (answers >= nextKill && !inCall.empty()) {
      const size_t victim = inCall[std::uniform_int_distribution<size_t>(0, inCall.size() - 1)(random)];
      workers[victim].process->Kill();
      ++kills;
      nextKill = answers + gap(random);
      if (!start(victim)) return Fail("cannot restart worker " + std::to_string(victim));
    }
    SleepFor(kPollMilliseconds);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  StressModel model;
  for (const Worker& worker : workers) {
    if (!model.Apply(ReadLog(worker.log))) return Fail(model.problem);
  }
  std::map<std::string, AppState> found;
  if (!ReadRegisterStates(repository, found)) return Fail("the register does not open");
  int problems = 0;
  for (const auto& [pid, states] : model.Candidates()) {
    const auto it = found.find(pid);
    const AppState actual = it != found.end() ? it->second : AppState{};
    if (states.count(actual) != 0) continue;
    ++problems;
    std::fprintf(stderr, "kill stress: %s is %s; the logs allow:\n", pid.c_str(), actual.Describe().c_str());
    for (const AppState& state : states) std::fprintf(stderr, "  %s\n", state.Describe().c_str());
  }
  size_t seeded = 0;
  for (const auto& [pid, state] : found) {
    if (IsSeedPID(pid) && state.version == "seed") {
      ++seeded;
    } else if (model.Candidates().count(pid) == 0) {
      ++problems;
      std::fprintf(stderr, "kill stress: %s is registered, which no worker did\n", pid.c_str());
    }
  }
  const int check = [&] {
    auto process = ChildProcess::Start(cliProgram, {"check", HostPath(repository)});
    return process == nullptr ? -1 : process->Wait();
  }();
  if (seeded != static_cast<size_t>(seed)) {
    ++problems;
    std::fprintf(stderr, "kill stress: %zu of the %d seeded applications are left\n", seeded, seed);
  }
  std::printf("[kill stress] %d workers x %d calls on %d applications in %.1f s: %d answered (%d answered -1), "
              "%d killed in a call, %d kills; %zu applications; apprepo check exit %d; %d problems\n",
              workerCount, calls, seed, seconds, model.answered, model.failed, model.cutShort, kills,
              found.size() - seeded, check, problems);
  if (check != 0) return Fail("apprepo check found the register damaged");
  if (problems != 0) return 1;
  // Under Wine the programs that follow share this repository: leave none behind.
  for (const char* suffix : {"", ".~jrn", ".~new"}) DeleteFileAt(repository + suffix);
  return 0;
}
