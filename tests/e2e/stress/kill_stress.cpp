// The kill stress: in rounds on a fresh register, WORKERS worker processes make CALLS changing calls
// each on the machine's repository, while `apprepo compact` and `apprepo import` run now and then
// beside them, and this controller kills, about once in KILL_EVERY answered calls, a random worker
// in the middle of a call (started again, it reads what the call left), or a running compaction or
// import. After each round the register must open and hold exactly what the workers' logs allow,
// the applications of the import documents must all come from one document that may have landed,
// `apprepo check` must find it clean, a last compaction must leave no rewrite's file over, and no
// call may have answered -1 before the access gate gave up.
//   e2e_kill_stress WORKER APPREPO WORKDIR WORKERS CALLS KILL_EVERY SECONDS SEED [ROUNDS]
// Rounds start until SECONDS have passed (ROUNDS rounds instead when given); SEED applications of
// no worker fill the register first. Exit 0 when every round was clean; 1 otherwise (or when a
// round ran out of time); 2 on wrong arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "StressModel.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using namespace apprepo::stress;
using Clock = std::chrono::steady_clock;

// How often the controller looks at the logs.
constexpr int kPollMilliseconds = 2;
// A round that takes longer has hung.
constexpr auto kRoundLimit = std::chrono::seconds(300);
// Applications of each import document, PIDs imp0 to imp7; extension fields of documents' own,
// one more every fifth document, at most this many (so that they fit a table's fields).
constexpr int kImportPIDs = 8;
constexpr int kImportFields = 8;

double MillisecondsSince(Clock::time_point then) {
  return std::chrono::duration<double, std::milli>(Clock::now() - then).count();
}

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

// A run of `apprepo compact` or `apprepo import` beside the workers.
struct SideJob {
  std::unique_ptr<ChildProcess> process;
  Clock::time_point started, nextStart;
  std::optional<Clock::time_point> killAt;
  // How long a run that was not killed took, to kill the next one somewhere in its course.
  double typicalMilliseconds = 50;
  int runs = 0, kills = 0, failed = 0;
};

// Outcome of one import document.
struct Import {
  int document = 0;
  bool killed = false;
  int exitCode = 0;
};

int FieldsOf(int document) { return std::min(document / 5, kImportFields); }
std::string ImportField(int number) { return "G" + std::to_string(number); }

// Import document n: imp0..imp7, version d<n>, every import field defined so far (and a new one
// every fifth document) set to d<n>.<k>. The state its application k has once it landed.
AppState ImportedState(int document, int pid) {
  AppState state;
  state.present = true;
  state.version = "d" + std::to_string(document);
  state.path = "C:\\Imported\\" + std::to_string(document) + "\\" + std::to_string(pid);
  state.info[0] = "I" + std::to_string(document);
  for (int field = 0; field < FieldsOf(document); ++field) {
    state.ext[ImportField(field)] = state.version + "." + std::to_string(pid);
  }
  return state;
}

bool WriteImportDocument(const std::string& path, int document) {
  std::string text = "{\"format\": \"VNAppRepo register\", \"formatVersion\": 1, \"applications\": [";
  for (int pid = 0; pid < kImportPIDs; ++pid) {
    const AppState state = ImportedState(document, pid);
    std::string escapedPath;
    for (const char c : state.path) escapedPath += c == '\\' ? std::string("\\\\") : std::string(1, c);
    text += std::string(pid == 0 ? "" : ", ") + "{\"pid\": \"imp" + std::to_string(pid) + "\", \"version\": \"" +
            state.version + "\", \"path\": \"" + escapedPath + "\", \"info\": {\"Name\": \"" + state.info[0] +
            "\"}, \"ext\": {";
    bool first = true;
    for (const auto& [field, value] : state.ext) {
      text += std::string(first ? "" : ", ") + "\"" + field + "\": \"" + value + "\"";
      first = false;
    }
    text += "}}";
  }
  text += "]}\n";
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

bool IsImportPID(const std::string& pid) { return pid.rfind("imp", 0) == 0; }

// The documents whose applications the register may hold: the last that answered 0 and any killed
// after it (none when no document answered 0).
std::set<int> LandableDocuments(const std::vector<Import>& imports) {
  std::set<int> allowed{0};
  for (const Import& import : imports) {
    if (!import.killed && import.exitCode == 0) allowed = {import.document};
    if (import.killed) allowed.insert(import.document);
  }
  return allowed;
}

struct Totals {
  int rounds = 0, calls = 0, workerKills = 0, cutShort = 0, compactKills = 0, importKills = 0, settled = 0;
  int lost = 0, resurrected = 0, wrong = 0, failed = 0, failedEarly = 0, otherProblems = 0;
  int Problems() const { return lost + resurrected + wrong + failedEarly + otherProblems; }
};

struct Settings {
  std::string workerProgram, cliProgram, workDir;
  int workers = 0, calls = 0, killEvery = 0, seed = 0;
};

class Round {
 public:
  Round(const Settings& settings, int number, std::mt19937& random)
      : s_(settings), number_(number), random_(random),
        dir_((std::filesystem::path(settings.workDir) / ("round" + std::to_string(number))).string()) {}

  // Runs the round and checks the register; false when it could not run to its end.
  bool Run(Totals& totals);

 private:
  bool StartWorker(size_t index) {
    workers_[index].process = ChildProcess::Start(
        s_.workerProgram, {std::to_string(index), std::to_string(s_.calls), workers_[index].log});
    return workers_[index].process != nullptr;
  }
  bool StartCompact();
  bool StartImport();
  // Reaps a side job that ended, kills one whose time has come; schedules the next run.
  void Tend(SideJob& job, bool isImport, bool workersRunning);
  void Ended(SideJob& job, bool isImport, bool killed, int exitCode);
  // Asks for a kill of the side job somewhere in its course, starting it first when it is not running.
  bool KillSoon(SideJob& job, bool isImport);
  void Check(Totals& totals);
  void Problem(const std::string& text) {
    ++otherProblems_;
    std::fprintf(stderr, "kill stress: round %d: %s\n", number_, text.c_str());
  }
  // For what stops the round.
  bool Stop(const std::string& text) {
    Problem(text);
    return false;
  }

  const Settings& s_;
  const int number_;
  std::mt19937& random_;
  const std::string dir_;
  std::string repository_;
  std::vector<Worker> workers_;
  SideJob compact_, import_;
  std::vector<Import> imports_;
  int workerKills_ = 0, otherProblems_ = 0;
};

bool Round::StartCompact() {
  compact_.process = ChildProcess::Start(s_.cliProgram, {"compact"});
  compact_.started = Clock::now();
  ++compact_.runs;
  return compact_.process != nullptr;
}

bool Round::StartImport() {
  const int document = static_cast<int>(imports_.size()) + 1;
  const std::string path = (std::filesystem::path(dir_) / ("import" + std::to_string(document) + ".json")).string();
  if (!WriteImportDocument(path, document)) return false;
  import_.process = ChildProcess::Start(s_.cliProgram, {"import", path});
  import_.started = Clock::now();
  ++import_.runs;
  imports_.push_back({document, false, 0});
  return import_.process != nullptr;
}

void Round::Ended(SideJob& job, bool isImport, bool killed, int exitCode) {
  const double took = MillisecondsSince(job.started);
  job.process.reset();
  job.killAt.reset();
  if (isImport) imports_.back().killed = killed, imports_.back().exitCode = exitCode;
  if (killed) {
    ++job.kills;
  } else if (exitCode == 0) {
    job.typicalMilliseconds = took;
  } else if (exitCode == 3 && took >= kGateGivesUpMilliseconds) {
    ++job.failed;  // the register was held past the gate's budget: the command line's -1
  } else {
    Problem(std::string(isImport ? "import" : "compact") + " exited with " + std::to_string(exitCode) + " after " +
            std::to_string(static_cast<int>(took)) + " ms");
  }
  job.nextStart = Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 1500)(random_));
}

void Round::Tend(SideJob& job, bool isImport, bool workersRunning) {
  int exitCode = 0;
  if (job.process != nullptr && job.process->Ended(exitCode)) {
    Ended(job, isImport, false, exitCode);
  } else if (job.process != nullptr && job.killAt && Clock::now() >= *job.killAt) {
    job.process->Kill();
    Ended(job, isImport, true, -1);
  }
  if (job.process == nullptr && workersRunning && Clock::now() >= job.nextStart) {
    if (!(isImport ? StartImport() : StartCompact())) Problem("cannot start " + s_.cliProgram);
  }
}

bool Round::KillSoon(SideJob& job, bool isImport) {
  if (job.process == nullptr && !(isImport ? StartImport() : StartCompact())) return false;
  const double at = std::uniform_real_distribution<double>(0, 1.2 * job.typicalMilliseconds)(random_);
  job.killAt = job.started + std::chrono::microseconds(static_cast<int64_t>(at * 1000));
  return true;
}

bool Round::Run(Totals& totals) {
  // A fresh register: its folder made ready as an installer does, no file in it.
  repository_ = GetRepositoryPath();
  const std::string folder = repository_.substr(0, repository_.rfind('\\'));
  if (!CreateFolders(folder)) return Stop("cannot create " + HostPath(folder));
  for (const char* suffix : {"", ".~jrn", ".~new"}) DeleteFileAt(repository_ + suffix);
  if (!SeedRegister(repository_, s_.seed)) return Stop("cannot seed the register");
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  std::filesystem::create_directories(dir_);

  workers_.resize(static_cast<size_t>(s_.workers));
  for (size_t index = 0; index < workers_.size(); ++index) {
    workers_[index].log = (std::filesystem::path(dir_) / ("worker" + std::to_string(index) + ".log")).string();
    if (!StartWorker(index)) return Stop("cannot start " + s_.workerProgram);
  }
  const auto soon = [&] { return Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 500)(random_)); };
  compact_.nextStart = soon();
  import_.nextStart = soon();

  std::uniform_int_distribution<int> gap(s_.killEvery / 2, s_.killEvery + s_.killEvery / 2);
  const auto began = Clock::now();
  int nextKill = gap(random_);
  for (;;) {
    int answers = 0;
    size_t running = 0;
    std::vector<size_t> inCall;
    for (size_t index = 0; index < workers_.size(); ++index) {
      Worker& worker = workers_[index];
      Follow(worker);
      answers += worker.answers;
      if (worker.done) continue;
      int code = 0;
      if (worker.process->Ended(code)) {
        if (code != 0) return Stop("worker " + std::to_string(index) + " exited with " + std::to_string(code));
        worker.done = true;
        continue;
      }
      ++running;
      if (worker.inCall) inCall.push_back(index);
    }
    Tend(compact_, false, running != 0);
    Tend(import_, true, running != 0);
    if (running == 0) break;
    if (Clock::now() - began > kRoundLimit) {
      return Stop("not done within " + std::to_string(kRoundLimit.count()) + " s (" + std::to_string(answers) +
                  " answers)");
    }
    if (answers >= nextKill) {
      // Of a hundred kills twelve go to an import, twelve to a compaction, the rest to a worker.
      const int pick = std::uniform_int_distribution<int>(0, 99)(random_);
      if (pick < 24) {
        if (!KillSoon(pick < 12 ? import_ : compact_, pick < 12)) return Stop("cannot start " + s_.cliProgram);
        nextKill = answers + gap(random_);
      } else if (!inCall.empty()) {
        const size_t victim = inCall[std::uniform_int_distribution<size_t>(0, inCall.size() - 1)(random_)];
        workers_[victim].process->Kill();
        ++workerKills_;
        nextKill = answers + gap(random_);
        if (!StartWorker(victim)) return Stop("cannot restart worker " + std::to_string(victim));
      }
    }
    SleepFor(kPollMilliseconds);
  }
  // The side jobs still running finish by themselves.
  for (SideJob* job : {&compact_, &import_}) {
    if (job->process == nullptr) continue;
    const int exitCode = job->process->Wait();
    Ended(*job, job == &import_, false, exitCode);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

  StressModel model;
  for (const Worker& worker : workers_) model.Apply(ReadLog(worker.log));
  Totals round;
  round.rounds = 1;
  round.calls = model.answered + model.cutShort;
  round.workerKills = workerKills_;
  round.compactKills = compact_.kills;
  round.importKills = import_.kills;
  round.cutShort = model.cutShort;
  round.settled = model.settled;
  round.failed = model.failed + compact_.failed + import_.failed;
  round.failedEarly = model.failedEarly;
  std::map<std::string, AppState> found;
  if (!ReadRegisterStates(repository_, found)) {
    Problem("the register does not open");
  } else {
    for (const auto& [pid, states] : model.Candidates()) {
      const auto it = found.find(pid);
      const AppState actual = it != found.end() ? it->second : AppState{};
      if (states.count(actual) == 0) model.Report(pid, states, actual, "is " + actual.Describe() + " at the end");
    }
    size_t seeded = 0;
    std::set<std::string> documents;
    int importRecords = 0;
    for (const auto& [pid, state] : found) {
      if (IsSeedPID(pid) && state.version == "seed") {
        ++seeded;
      } else if (IsImportPID(pid)) {
        ++importRecords;
        documents.insert(state.version);
      } else if (model.Candidates().count(pid) == 0) {
        Problem(pid + " is registered, which no worker did");
      }
    }
    if (seeded != static_cast<size_t>(s_.seed)) {
      Problem(std::to_string(seeded) + " of the " + std::to_string(s_.seed) + " seeded applications are left");
    }
    // All or nothing: the eight applications of one document that may have landed, or none.
    const std::set<int> landable = LandableDocuments(imports_);
    bool imported = importRecords == 0 && landable.count(0) != 0;
    for (const int document : landable) {
      if (document == 0 || importRecords != kImportPIDs) continue;
      bool all = true;
      for (int pid = 0; pid < kImportPIDs; ++pid) {
        const auto it = found.find("imp" + std::to_string(pid));
        all = all && it != found.end() && it->second == ImportedState(document, pid);
      }
      imported = imported || all;
    }
    if (!imported) {
      std::string allowed;
      for (const int document : landable) allowed += " " + (document == 0 ? std::string("none") : "d" + std::to_string(document));
      std::string held;
      for (const std::string& version : documents) held += " " + version;
      Problem("the register holds " + std::to_string(importRecords) + " imported applications (versions" + held +
              "), the imports allow those of one of:" + allowed);
    }
  }
  for (const std::string& problem : model.problems) std::fprintf(stderr, "kill stress: round %d: %s\n", number_, problem.c_str());
  const int check = [&] {
    auto process = ChildProcess::Start(s_.cliProgram, {"check", HostPath(repository_)});
    return process == nullptr ? -1 : process->Wait();
  }();
  if (check != 0) Problem("apprepo check exited with " + std::to_string(check));
  // A killed rewrite leaves its file for the next rewrite to delete; one that ends leaves none.
  const int compacted = [&] {
    auto process = ChildProcess::Start(s_.cliProgram, {"compact"});
    return process == nullptr ? -1 : process->Wait();
  }();
  if (compacted != 0) Problem("the last apprepo compact exited with " + std::to_string(compacted));
  if (FileExists(repository_ + ".~new")) Problem("a rewrite was left over: " + HostPath(repository_ + ".~new"));
  round.lost = model.lost;
  round.resurrected = model.resurrected;
  round.wrong = model.wrong;
  round.otherProblems = otherProblems_;

  std::printf("[kill stress] round %d: %.1f s, %d calls (%d answered -1, %d of them early), %d workers killed (%d in a "
              "call, %d settled by a read), %d of %d compactions and %d of %d imports killed; lost %d, resurrected %d, "
              "wrong %d, other problems %d\n",
              number_, seconds, round.calls, round.failed, round.failedEarly, round.workerKills, round.cutShort,
              round.settled,
              compact_.kills, compact_.runs, import_.kills, import_.runs, round.lost, round.resurrected, round.wrong,
              round.otherProblems);
  std::fflush(stdout);
  totals.rounds += 1;
  totals.calls += round.calls;
  totals.workerKills += round.workerKills;
  totals.compactKills += round.compactKills;
  totals.importKills += round.importKills;
  totals.cutShort += round.cutShort;
  totals.settled += round.settled;
  totals.failed += round.failed;
  totals.failedEarly += round.failedEarly;
  totals.lost += round.lost;
  totals.resurrected += round.resurrected;
  totals.wrong += round.wrong;
  totals.otherProblems += round.otherProblems;
  // A clean round's logs and documents are not needed.
  if (round.Problems() == 0) std::filesystem::remove_all(dir_, ignored);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9 && argc != 10) {
    std::fprintf(stderr,
                 "usage: e2e_kill_stress WORKER APPREPO WORKDIR WORKERS CALLS KILL_EVERY SECONDS SEED [ROUNDS]\n");
    return 2;
  }
  Settings settings{argv[1], argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                    std::atoi(argv[8])};
  const auto budget = std::chrono::seconds(std::atoi(argv[7]));
  const int rounds = argc == 10 ? std::atoi(argv[9]) : 0;
  if (settings.workers <= 0 || settings.calls <= 0 || settings.killEvery <= 0 || settings.seed < 0 || rounds < 0) {
    return 2;
  }
  std::error_code ignored;
  std::filesystem::remove_all(settings.workDir, ignored);
  std::filesystem::create_directories(settings.workDir);

  std::mt19937 random(20261223);
  Totals totals;
  const auto began = Clock::now();
  bool ran = true;
  while (ran && (rounds > 0 ? totals.rounds < rounds : totals.rounds == 0 || Clock::now() - began < budget)) {
    ran = Round(settings, totals.rounds, random).Run(totals);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("[kill stress] %d workers x %d calls on %d applications, %d rounds in %.1f s: %d calls, %d answered -1 "
              "(%d early); kills: %d workers (%d in a call, %d settled by a read), %d compactions, %d imports; lost %d, "
              "resurrected %d, wrong %d, other problems %d\n",
              settings.workers, settings.calls, settings.seed, totals.rounds, seconds, totals.calls, totals.failed,
              totals.failedEarly, totals.workerKills, totals.cutShort, totals.settled, totals.compactKills, totals.importKills,
              totals.lost, totals.resurrected, totals.wrong, totals.otherProblems);
  if (!ran || totals.Problems() != 0) return 1;
  // Under Wine the programs that follow share this repository: leave none behind.
  const std::string repository = GetRepositoryPath();
  for (const char* suffix : {"", ".~jrn", ".~new"}) DeleteFileAt(repository + suffix);
  return 0;
}
