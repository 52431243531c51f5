// The model stress: worker processes (model_stress_worker.cpp) change and read one register at
// once, each its own applications, each keeping a model of every change that answered 0. It runs
// in rounds, each on a fresh register, until the time is up; after each round the register must
// equal the merge of the models exactly, `apprepo check` must find it clean, no call may have
// answered -1, and the change log must hold each worker's changes in its order, nothing missing
// and nothing extra.
//   e2e_model_stress WORKER APPREPO WORKDIR [options]
//     --seconds S          start rounds until S seconds have passed (default 60; 0: one round)
//     --workers N          worker processes (default 6)
//     --calls C            calls of each worker in a round (default 400)
//     --new-field-every K  about one call in K uses a new extension field (default 75; 0: none)
//     --apps M             applications of no worker in the register (default 500)
//     --start HOW          how a round's register starts (default seeded): seeded, with the applications
//                          of no worker and the base fields; empty, without a file, so that the
//                          workers' first calls create it at once and their first values define the
//                          base fields; mixed, the odd rounds empty and the even ones seeded
//     --seed X             the calls' seed (default 1); a round's calls follow from it and the round
//     --round R            the first round's number (default 0), to repeat a round on its own
//     --keep-going         go on after a round that failed
// Exit 0 when every round held, 1 otherwise, 2 on wrong arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ModelStress.h"
#include "apprepo/ChangeLog.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using namespace apprepo::stress;

// A round that takes longer than this has a worker stuck.
constexpr int kRoundLimitSeconds = 300;
constexpr int kPollMilliseconds = 5;
// Mismatches of the register printed a round; the rest are only counted.
constexpr int kPrintLimit = 20;

struct Options {
  std::string worker, apprepo, workDir;
  int seconds = 60, workers = 6, calls = 400, newFieldEvery = 75, apps = 500, round = 0;
  uint64_t seed = 1;
  std::string start = "seeded";
  bool keepGoing = false;
  // Whether the round starts without a register.
  bool EmptyStart(int round) const { return start == "empty" || (start == "mixed" && round % 2 == 1); }
};

bool ParseOptions(int argc, char** argv, Options& options) {
  if (argc < 4) return false;
  options.worker = argv[1];
  options.apprepo = argv[2];
  options.workDir = argv[3];
  for (int at = 4; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--keep-going") {
      options.keepGoing = true;
      continue;
    }
    if (at + 1 >= argc) return false;
    if (option == "--start") {
      options.start = argv[++at];
      if (options.start != "seeded" && options.start != "empty" && options.start != "mixed") return false;
      continue;
    }
    char* end = nullptr;
    const long long value = std::strtoll(argv[++at], &end, 10);
    if (*end != 0 || value < 0) return false;
    if (option == "--seconds") {
      options.seconds = static_cast<int>(value);
    } else if (option == "--workers") {
      options.workers = static_cast<int>(value);
    } else if (option == "--calls") {
      options.calls = static_cast<int>(value);
    } else if (option == "--new-field-every") {
      options.newFieldEvery = static_cast<int>(value);
    } else if (option == "--apps") {
      options.apps = static_cast<int>(value);
    } else if (option == "--seed") {
      options.seed = static_cast<uint64_t>(value);
    } else if (option == "--round") {
      options.round = static_cast<int>(value);
    } else {
      return false;
    }
  }
  return options.workers > 0 && options.calls > 0;
}

std::string WorkFile(const Options& options, const std::string& name) {
  return (std::filesystem::path(options.workDir) / name).string();
}

// The register's state with the extension names folded, as the models hold them.
AppState Folded(const AppState& state) {
  AppState folded = state;
  folded.ext.clear();
  for (const auto& [name, value] : state.ext) folded.ext[FoldedName(name)] = value;
  return folded;
}

struct Totals {
  std::map<std::string, CallCounts> calls;
  int rounds = 0, failedRounds = 0, newFieldCalls = 0, imports = 0, fieldsDefined = 0;
};

class Round {
 public:
  Round(const Options& options, int number, std::string repository)
      : options_(options),
        number_(number),
        repository_(std::move(repository)),
        emptyStart_(options.EmptyStart(number)),
        apps_(emptyStart_ ? 0 : options.apps) {}

  // Runs the round and checks the register; false when anything went wrong.
  bool Run(Totals& totals);

 private:
  bool Fail(const std::string& message) {
    std::fprintf(stderr, "[model stress] round %d: %s\n", number_, message.c_str());
    return false;
  }
  void Mismatch(const std::string& message) {
    if (++mismatches_ <= kPrintLimit) std::fprintf(stderr, "[model stress] round %d: %s\n", number_, message.c_str());
  }
  bool StartAndWait();
  void Compare(const std::vector<WorkerResult>& results, int& fieldsDefined);
  // The change log against the workers' changes: each worker's entries are its changes in its
  // order, nothing missing and nothing extra; the imports' entries (their own processes') as many
  // as the imports; field definitions only besides.
  void CompareLog(const std::vector<WorkerResult>& results);

  const Options& options_;
  const int number_;
  const std::string repository_;
  const bool emptyStart_;
  const int apps_;  // seeded applications
  int mismatches_ = 0;
};

bool Round::StartAndWait() {
  std::vector<std::unique_ptr<ChildProcess>> processes;
  for (int index = 0; index < options_.workers; ++index) {
    const std::string name = "worker" + std::to_string(index);
    DeleteFileAt(WorkFile(options_, name + ".result"));
    processes.push_back(ChildProcess::Start(
        options_.worker, {std::to_string(index), std::to_string(options_.workers),
                          std::to_string(WorkerSeed(options_.seed, number_, index)), std::to_string(options_.calls),
                          std::to_string(options_.newFieldEvery), emptyStart_ ? "0" : "1", options_.apprepo,
                          WorkFile(options_, name + ".json"), WorkFile(options_, name + ".result")}));
    if (processes.back() == nullptr) return Fail("cannot start " + options_.worker);
  }
  const auto began = std::chrono::steady_clock::now();
  for (size_t ended = 0; ended < processes.size();) {
    ended = 0;
    for (size_t index = 0; index < processes.size(); ++index) {
      int code = 0;
      if (!processes[index]->Ended(code)) continue;
      if (code != 0) return Fail("worker " + std::to_string(index) + " exited with " + std::to_string(code));
      ++ended;
    }
    if (std::chrono::steady_clock::now() - began > std::chrono::seconds(kRoundLimitSeconds)) {
      return Fail("the workers were not done within " + std::to_string(kRoundLimitSeconds) + " s");
    }
    if (ended < processes.size()) SleepFor(kPollMilliseconds);
  }
  return true;
}

void Round::Compare(const std::vector<WorkerResult>& results, int& fieldsDefined) {
  std::map<std::string, AppState> found;
  std::vector<std::string> fieldNames;
  if (!ReadRegisterStates(repository_, found, &fieldNames)) {
    Mismatch("the register cannot be read (see apprepo check)");
    return;
  }
  // Every worker's applications as its model has them.
  for (int worker = 0; worker < options_.workers; ++worker) {
    for (int slot = 0; slot < kModelPIDsPerWorker; ++slot) {
      const std::string pid = ModelPID(worker, slot);
      const auto modelled = results[static_cast<size_t>(worker)].registered.find(pid);
      const AppState expected =
          modelled != results[static_cast<size_t>(worker)].registered.end() ? modelled->second : AppState{};
      const auto it = found.find(pid);
      const AppState actual = it != found.end() ? Folded(it->second) : AppState{};
      if (actual != expected) {
        Mismatch(pid + ": the register has " + actual.Describe() + "; the model of worker " + std::to_string(worker) +
                 " has " + expected.Describe());
      }
    }
  }
  // Nothing else but the seeded applications, as they were.
  std::set<std::string> modelPIDs;
  for (int worker = 0; worker < options_.workers; ++worker) {
    for (int slot = 0; slot < kModelPIDsPerWorker; ++slot) modelPIDs.insert(ModelPID(worker, slot));
  }
  int seeded = 0;
  for (const auto& [pid, state] : found) {
    if (modelPIDs.count(pid) != 0) continue;
    if (IsSeedPID(pid)) {
      AppState seed;
      seed.present = true;
      seed.version = "seed";
      seed.path = "C:\\Program Files\\Seed " + pid.substr(4);
      if (state == seed) {
        ++seeded;
      } else {
        Mismatch(pid + ", seeded as " + seed.Describe() + " and changed by no worker, is now " + state.Describe());
      }
      continue;
    }
    Mismatch(pid + " is registered as " + state.Describe() + ", which no worker did");
  }
  if (seeded != apps_) {
    Mismatch(std::to_string(seeded) + " of the " + std::to_string(apps_) + " seeded applications are left");
  }
  // The fields: each of the stress's once, every one a worker saw defined among them.
  std::set<std::string> fields;
  fieldsDefined = 0;
  for (const std::string& name : fieldNames) {
    const std::string folded = FoldedName(name);
    if (!fields.insert(folded).second) Mismatch("the field " + name + " is defined twice");
    if (!IsStressField(folded)) Mismatch("the field " + name + " is none the stress defines");
    if (folded.rfind("NEW", 0) == 0) ++fieldsDefined;
  }
  if (!emptyStart_) {
    for (int number = 0; number < kBaseFieldCount; ++number) {
      if (fields.count(FoldedName(BaseFieldName(number))) == 0)
        Mismatch("the field " + BaseFieldName(number) + " is missing");
    }
  }
  for (size_t worker = 0; worker < results.size(); ++worker) {
    for (const std::string& known : results[worker].knownFields) {
      if (fields.count(known) == 0) {
        Mismatch("the field " + known + " that worker " + std::to_string(worker) + " saw defined is missing");
      }
    }
  }
}

namespace {

std::string WholeFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(HostPath(path)), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of "key":"..." in a line the library wrote (its stress texts hold no escapes); empty
// when it has none.
std::string TextOf(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  const size_t at = line.find(start);
  if (at == std::string::npos) return {};
  const size_t end = line.find('"', at + start.size());
  return end == std::string::npos ? std::string() : line.substr(at + start.size(), end - at - start.size());
}

// The process ID in "program":{...,"pid":N}; 0 when the line has none.
uint32_t ProcessOf(const std::string& line) {
  const size_t program = line.find("\"program\":{");
  const size_t at = program == std::string::npos ? program : line.find("\"pid\":", program);
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(line.c_str() + at + 6, nullptr, 10));
}

}  // namespace

void Round::CompareLog(const std::vector<WorkerResult>& results) {
  const std::string log = ChangeLogPath(repository_);
  // A rotation in the round leaves its start in the older generation; one before that is gone.
  const bool rotated = FileExists(log + kChangeLogOlderSuffix);
  const std::string text = WholeFile(log + kChangeLogOlderSuffix) + WholeFile(log);
  std::map<uint32_t, size_t> workerOf;
  for (size_t worker = 0; worker < results.size(); ++worker) workerOf[results[worker].processId] = worker;
  std::vector<std::vector<std::string>> logged(results.size());
  int imports = 0;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = text.substr(begin, end - begin);
    const std::string action = TextOf(line, "action");
    if (TextOf(line, "time").empty() || action.empty()) {
      Mismatch("the change log holds a line that is no entry: " + line.substr(0, 200));
      continue;
    }
    if (action == kActionFieldDefine) continue;
    const auto worker = workerOf.find(ProcessOf(line));
    if (worker != workerOf.end() && action != kActionImport) {
      logged[worker->second].push_back(action + " " + TextOf(line, "pid"));
    } else if (action == kActionImport) {
      ++imports;
    } else {
      Mismatch("the change log holds an entry of no worker's: " + line.substr(0, 200));
    }
  }
  if (begin != text.size()) Mismatch("the change log ends in a torn line");
  int recordedImports = 0;
  for (size_t worker = 0; worker < results.size(); ++worker) {
    std::vector<std::string> recorded;
    for (const std::string& change : results[worker].changes) {
      if (change == "import -") {
        ++recordedImports;
      } else {
        recorded.push_back(change);
      }
    }
    const std::vector<std::string>& seen = logged[worker];
    // Without a rotation all of them; after one, what it kept: the last ones.
    const bool fits = rotated ? seen.size() <= recorded.size() : seen.size() == recorded.size();
    const size_t skip = fits ? recorded.size() - seen.size() : 0;
    for (size_t at = 0; fits && at < seen.size(); ++at) {
      if (seen[at] != recorded[skip + at]) {
        Mismatch("worker " + std::to_string(worker) + "'s change " + std::to_string(skip + at) + " is \"" +
                 recorded[skip + at] + "\", the change log's \"" + seen[at] + "\"");
        break;
      }
    }
    if (!fits) {
      Mismatch("worker " + std::to_string(worker) + " made " + std::to_string(recorded.size()) +
               " changes, the change log holds " + std::to_string(seen.size()));
    }
  }
  if (rotated ? imports > recordedImports : imports != recordedImports) {
    Mismatch(std::to_string(recordedImports) + " imports, the change log holds " + std::to_string(imports));
  }
}

bool Round::Run(Totals& totals) {
  // A fresh register: the seeded applications and the base fields, then the workers.
  for (const char* suffix : {"", ".~jrn", ".~new"}) DeleteFileAt(repository_ + suffix);
  if (!emptyStart_) {
    if (!SeedRegister(repository_, apps_)) return Fail("cannot seed the register");
    std::vector<std::string> baseFields;
    for (int number = 0; number < kBaseFieldCount; ++number) baseFields.push_back(BaseFieldName(number));
    if (!DefineFields(repository_, baseFields)) return Fail("cannot define the base fields");
  }
  // The change log of the workers' calls alone.
  for (const char* suffix : {"", kChangeLogOlderSuffix}) DeleteFileAt(ChangeLogPath(repository_) + suffix);

  const auto began = std::chrono::steady_clock::now();
  if (!StartAndWait()) return false;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  std::vector<WorkerResult> results(static_cast<size_t>(options_.workers));
  int calls = 0, failed = 0, problems = 0, newFieldCalls = 0, imports = 0;
  for (int worker = 0; worker < options_.workers; ++worker) {
    WorkerResult& result = results[static_cast<size_t>(worker)];
    if (!ReadWorkerResult(WorkFile(options_, "worker" + std::to_string(worker) + ".result"), result)) {
      return Fail("worker " + std::to_string(worker) + " left no result");
    }
    for (const auto& [call, counts] : result.calls) {
      calls += counts.made;
      failed += counts.failed;
      totals.calls[call].made += counts.made;
      totals.calls[call].failed += counts.failed;
    }
    problems += result.problems;
    newFieldCalls += result.newFieldCalls;
    imports += result.imports;
  }
  int fieldsDefined = 0;
  Compare(results, fieldsDefined);
  CompareLog(results);
  const int check = [&] {
    auto process = ChildProcess::Start(options_.apprepo, {"check", HostPath(repository_)});
    return process == nullptr ? -1 : process->Wait();
  }();
  totals.newFieldCalls += newFieldCalls;
  totals.imports += imports;
  totals.fieldsDefined += fieldsDefined;
  std::printf(
      "[model stress] round %d (%s): %d workers x %d calls in %.1f s: %d answered -1, %d read or answer "
      "mismatches, %d new-field calls defining %d fields, %d imports; %d register mismatches; "
      "apprepo check exit %d\n",
      number_, emptyStart_ ? "empty start" : "seeded", options_.workers, options_.calls, seconds, failed, problems,
      newFieldCalls, fieldsDefined, imports, mismatches_, check);
  std::fflush(stdout);
  if (failed == 0 && problems == 0 && mismatches_ == 0 && check == 0) return true;

  // Kept for a look, out of the way of the programs that follow.
  std::error_code ignored;
  const std::string kept = WorkFile(options_, "failed-round" + std::to_string(number_) + ".info");
  for (const char* suffix : {"", ".~jrn"}) {
    std::filesystem::copy_file(HostPath(repository_ + suffix), kept + suffix,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  std::fprintf(stderr,
               "[model stress] round %d failed (the register is kept as %s); to repeat its calls: --seed %llu "
               "--round %d --seconds 0 --workers %d --calls %d --new-field-every %d --apps %d --start %s\n",
               number_, kept.c_str(), static_cast<unsigned long long>(options_.seed), number_, options_.workers,
               options_.calls, options_.newFieldEvery, options_.apps, options_.start.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: e2e_model_stress WORKER APPREPO WORKDIR [--seconds S] [--workers N] [--calls C]\n"
                 "         [--new-field-every K] [--apps M] [--start seeded|empty|mixed] [--seed X] [--round R] "
                 "[--keep-going]\n");
    return 2;
  }
  const std::string repository = GetRepositoryPath();
  const std::string folder = repository.substr(0, repository.rfind('\\'));
  if (!CreateFolders(folder)) {
    std::fprintf(stderr, "[model stress] cannot create %s\n", HostPath(folder).c_str());
    return 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(options.workDir, ignored);
  std::filesystem::create_directories(options.workDir);

  Totals totals;
  const auto began = std::chrono::steady_clock::now();
  for (int number = options.round;; ++number) {
    ++totals.rounds;
    if (!Round(options, number, repository).Run(totals)) {
      ++totals.failedRounds;
      if (!options.keepGoing) break;
    }
    if (std::chrono::steady_clock::now() - began >= std::chrono::seconds(options.seconds)) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  int calls = 0, failed = 0;
  std::string failures;
  for (const auto& [call, counts] : totals.calls) {
    calls += counts.made;
    failed += counts.failed;
    if (counts.failed != 0)
      failures += " " + call + " " + std::to_string(counts.failed) + "/" + std::to_string(counts.made);
  }
  std::printf(
      "[model stress] %d rounds in %.1f s (%d failed): %d calls (%.0f a second), %d answered -1%s%s; "
      "%d new-field calls defining %d fields, %d imports\n",
      totals.rounds, seconds, totals.failedRounds, calls, calls / (seconds > 0 ? seconds : 1), failed,
      failures.empty() ? "" : ":", failures.c_str(), totals.newFieldCalls, totals.fieldsDefined, totals.imports);
  // Under Wine the programs that follow share this repository: leave none behind.
  for (const char* suffix : {"", ".~jrn", ".~new"}) DeleteFileAt(repository + suffix);
  return totals.failedRounds == 0 ? 0 : 1;
}
