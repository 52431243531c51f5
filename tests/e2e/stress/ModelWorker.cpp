// The worker's changes, its import and its choice of call; each answer checked against the model,
// and the model changed by every change that answered 0.
#include <algorithm>
#include <cstdio>

#include "ChildProcess.h"
#include "ModelWorker.h"
#include "platform/ChangeNotice.h"
#include "exports/RepositoryLocation.h"
#include "support/KeptStateCheck.h"

namespace apprepo::stress {
namespace {

// Problems and -1 answers printed by one worker; the rest are only counted.
constexpr int kPrintLimit = 10;

// The info value as an info string carries it.
std::string Escaped(const std::string& value) {
  // The separators of an info string must not appear inside a value: run=5 is carried as run&eq%5.
  std::string text;
  for (const char c : value) {
    if (c == '=') {
      text += "&eq%";
    } else if (c == ';') {
      text += "&lim%";
    } else {
      text += c;
    }
  }
  return text;
}

// Escapes just the backslash and the quote, which is enough for the texts built here, as they hold
// no control characters.
std::string JsonText(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') json += '\\';
    json += c;
  }
  return json + "\"";
}

}  // namespace

// The model starts with none of the worker's applications registered, so the register must not
// hold them either. Without baseDefined the base fields may be used but are not known to be
// defined, and DeleteExt then also accepts the answer 2.
ModelWorker::ModelWorker(int index, int workers, uint64_t seed, int newFieldEvery, bool baseDefined,
                         std::string apprepo, std::string scratch)
    : index_(index),
      workers_(workers),
      random_(seed),
      newFieldEvery_(newFieldEvery),
      apprepo_(std::move(apprepo)),
      scratch_(std::move(scratch)) {
  for (int slot = 0; slot < kModelPIDsPerWorker; ++slot) model_[ModelPID(index_, slot)] = AppState{};
  for (int number = 0; number < kBaseFieldCount; ++number) {
    usable_.push_back(BaseFieldName(number));
    if (baseDefined) known_.insert(FoldedName(BaseFieldName(number)));
  }
  // This worker's order of the pool: each worker meets the fields in an order of its own, and the
  // first to use one defines it.
  for (int number = 0; number < kNewFieldPool; ++number) newOrder_.push_back(number);
  // A Fisher-Yates shuffle: the last open place is swapped with one drawn from [0, at), then the
  // range shrinks. It draws from the worker's own stream, so the seed fixes the order.
  for (size_t at = newOrder_.size(); at > 1; --at) {
    std::swap(newOrder_[at - 1], newOrder_[random_.Below(static_cast<int>(at))]);
  }
}

// An answer of -1 is counted apart from the problems. The callers return on false and leave the
// model alone, so such a call is taken to have changed nothing.
bool ModelWorker::Answered(const char* function, int32_t answer) {
  CallCounts& counts = calls_[function];
  ++counts.made;
  if (answer != -1) return true;
  ++counts.failed;
  if (++failures_ <= kPrintLimit) {
    std::fprintf(stderr, "[model stress] worker %d, call %lld: %s answered -1\n", index_, static_cast<long long>(seq_),
                 call_.c_str());
  }
  return false;
}

// The report takes its context from call_ and seq_, so both must be set before an answer is
// checked.
void ModelWorker::Problem(const std::string& what) {
  if (++problems_ <= kPrintLimit) {
    std::fprintf(stderr, "[model stress] worker %d, call %lld: %s: %s\n", index_, static_cast<long long>(seq_),
                 call_.c_str(), what.c_str());
  }
}

// Only reports, and the caller goes on, which is why callers test the answer again before they
// change the model. An answer of 1 where 0 and 2 are allowed reads "answered 1, expected 0 or 2".
void ModelWorker::Expect(int32_t answer, std::initializer_list<int32_t> allowed, const std::string& why) {
  for (const int32_t fits : allowed) {
    if (answer == fits) return;
  }
  std::string expected;
  for (const int32_t fits : allowed) expected += (expected.empty() ? "" : " or ") + std::to_string(fits);
  Problem("answered " + std::to_string(answer) + ", expected " + expected + " (" + why + ")");
}

std::string ModelWorker::RegisteredPID() {
  std::vector<std::string> registered;
  for (const auto& [pid, state] : model_) {
    if (state.present) registered.push_back(pid);
  }
  // One draw either way, so that the stream does not depend on how many are registered.
  const int draw = random_.Below(1 << 20);
  // A draw of 10 gives slot 10 % 6 = 4 when nothing is registered, and entry 10 % 3 = 1 of three
  // registered ones.
  if (registered.empty()) return ModelPID(index_, draw % kModelPIDsPerWorker);
  return registered[static_cast<size_t>(draw) % registered.size()];
}

// Draws once per character, digits included, so the number of draws depends on the name's length
// alone; base and pool names both have five characters. About one letter in four changes its case.
std::string ModelWorker::Spelled(const std::string& name) {
  std::string spelled = name;
  for (char& c : spelled) {
    if (random_.Below(4) != 0) continue;
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return spelled;
}

// The call's number is part of the value, so a text left over from an earlier call differs from
// the one the model expects.
std::string ModelWorker::InfoValue(size_t slot) {
  const std::string s = std::to_string(seq_);
  switch (slot) {
    case 0:
      return "App" + std::to_string(index_) + "n" + s;
    case 1:
      return "C:\\Apps\\m" + std::to_string(index_) + "\\main" + s + ".exe";
    case 2:
      return "run=" + s;  // a value with a separator in it
    case 3:
      return "svc" + s;
    case 4:
      return "C:\\Svc\\" + s + ".exe";
    default:
      return "plan" + s;
  }
}

void ModelWorker::Install() {
  const std::string pid = OwnPID(), version = "v" + std::to_string(seq_),
                    path = "C:\\Apps\\m" + std::to_string(index_) + "\\" + std::to_string(seq_);
  std::array<std::string, kInfoNames.size()> info;
  std::string infoText;
  for (size_t slot = 0; slot < info.size(); ++slot) {
    if (random_.Below(slot == 0 ? 4 : 2) == 0) continue;
    info[slot] = InfoValue(slot);
    infoText += std::string(kInfoNames[slot]) + "=" + Escaped(info[slot]) + ";";
  }
  call_ = "InstallAppToRepo(" + pid + ", " + version + ", " + path + ", " + Quoted(infoText) + ")";
  const WString infoWide = W(infoText);
  const WCHAR* infoPointer = infoWide.c_str();
  const int32_t answer = InstallAppToRepo(W(pid).c_str(), W(version).c_str(), W(path).c_str(), &infoPointer);
  if (!Answered("InstallAppToRepo", answer)) return;
  Expect(answer, {0}, "install always registers");
  if (answer != 0) return;
  changes_.push_back("install " + pid);
  AppState& state = model_[pid];
  // A new registration starts without extension values; an existing one keeps them.
  if (!state.present) state = AppState{};
  state.present = true;
  state.version = version;
  state.path = path;
  state.info = info;
}

void ModelWorker::Update() {
  const std::string pid = OwnPID(), version = "u" + std::to_string(seq_), path = "C:\\Upd\\" + std::to_string(seq_);
  call_ = "UpdateAppRepo(" + pid + ", " + version + ", " + path + ")";
  const int32_t answer = UpdateAppRepo(W(pid).c_str(), W(version).c_str(), W(path).c_str());
  if (!Answered("UpdateAppRepo", answer)) return;
  AppState& state = model_[pid];
  Expect(answer, {state.present ? 0 : 1}, "the model has it " + Presence(state));
  if (answer == 0) changes_.push_back("update " + pid);
  if (answer != 0 || !state.present) return;
  state.version = version;
  state.path = path;
}

void ModelWorker::Remove() {
  const std::string pid = OwnPID();
  call_ = "DeleteAppRepo(" + pid + ")";
  const int32_t answer = DeleteAppRepo(W(pid).c_str());
  if (!Answered("DeleteAppRepo", answer)) return;
  AppState& state = model_[pid];
  Expect(answer, {state.present ? 0 : 1}, "the model has it " + Presence(state));
  if (answer == 0) {
    changes_.push_back("remove " + pid);
    state = AppState{};
  }
}

void ModelWorker::SetExt(const std::string& pid, const std::string& name) {
  const std::string spelled = Spelled(name), value = random_.Below(8) == 0 ? std::string() : "x" + std::to_string(seq_);
  call_ = "SetAppRepoExt(" + pid + ", " + spelled + ", " + Quoted(value) + ")";
  const int32_t answer = SetAppRepoExt(W(pid).c_str(), W(spelled).c_str(), W(value).c_str());
  if (!Answered("SetAppRepoExt", answer)) return;
  AppState& state = model_[pid];
  Expect(answer, {state.present ? 0 : 1}, "the model has it " + Presence(state) + "; every field fits");
  if (answer == 0) changes_.push_back("ext-set " + pid);
  if (answer != 0 || !state.present) return;
  const std::string folded = FoldedName(name);
  known_.insert(folded);
  if (value.empty()) {
    state.ext.erase(folded);
  } else {
    state.ext[folded] = value;
  }
}

void ModelWorker::DeleteExt() {
  const std::string pid = OwnPID(), name = UsableName(), spelled = Spelled(name), folded = FoldedName(name);
  call_ = "DeleteAppRepoExt(" + pid + ", " + spelled + ")";
  const int32_t answer = DeleteAppRepoExt(W(pid).c_str(), W(spelled).c_str());
  if (!Answered("DeleteAppRepoExt", answer)) return;
  AppState& state = model_[pid];
  if (!state.present) {
    Expect(answer, {1}, "the model has it not registered");
  } else if (known_.count(folded) != 0) {
    Expect(answer, {0}, "registered, and the field is defined");
  } else {
    Expect(answer, {0, 2}, "registered");
  }
  if (answer == 0) changes_.push_back("ext-clear " + pid);
  if (answer != 0 || !state.present) return;
  known_.insert(folded);
  state.ext.erase(folded);
}

void ModelWorker::Import(const std::string& newName) {
  // One to three applications of this worker's, in one document.
  std::vector<std::string> pids;
  const int count = 1 + random_.Below(3);
  for (int slot :
       {random_.Below(kModelPIDsPerWorker), random_.Below(kModelPIDsPerWorker), random_.Below(kModelPIDsPerWorker)}) {
    const std::string pid = ModelPID(index_, slot);
    if (static_cast<int>(pids.size()) < count && std::find(pids.begin(), pids.end(), pid) == pids.end())
      pids.push_back(pid);
  }
  struct Entry {
    std::string pid, version, path;
    std::array<std::string, kInfoNames.size()> info;
    std::vector<std::pair<std::string, std::string>> ext;  // folded name, value
  };
  std::vector<Entry> entries;
  std::string document = "{\"format\": \"VNAppRepo register\", \"formatVersion\": 1, \"applications\": [";
  for (size_t at = 0; at < pids.size(); ++at) {
    Entry entry{pids[at],
                "im" + std::to_string(seq_) + "." + std::to_string(at),
                "C:\\Imp\\m" + std::to_string(index_) + "\\" + std::to_string(seq_),
                {},
                {}};
    std::string info;
    for (size_t slot = 0; slot < entry.info.size(); ++slot) {
      if (random_.Below(2) == 0) continue;
      entry.info[slot] = InfoValue(slot);
      info += std::string(info.empty() ? "" : ", ") + JsonText(kInfoNames[slot]) + ": " + JsonText(entry.info[slot]);
    }
    std::string ext;
    std::vector<std::string> names;
    for (int n = random_.Below(3); n > 0; --n) names.push_back(UsableName());
    if (!newName.empty() && at == 0) names.push_back(newName);
    for (const std::string& name : names) {
      const std::string folded = FoldedName(name);
      bool named = false;
      for (const auto& [given, value] : entry.ext) named = named || given == folded;
      if (named) continue;
      const std::string value =
          random_.Below(6) == 0 ? std::string() : "y" + std::to_string(seq_) + "." + std::to_string(at);
      entry.ext.emplace_back(folded, value);
      ext += std::string(ext.empty() ? "" : ", ") + JsonText(Spelled(name)) + ": " + JsonText(value);
    }
    document += std::string(at == 0 ? "" : ", ") + "{\"pid\": " + JsonText(entry.pid) +
                ", \"version\": " + JsonText(entry.version) + ", \"path\": " + JsonText(entry.path) + ", \"info\": {" +
                info + "}, \"ext\": {" + ext + "}}";
    entries.push_back(std::move(entry));
  }
  document += "]}\n";
  call_ = "apprepo import " + Quoted(document.substr(0, document.size() - 1));
  std::FILE* file = std::fopen(scratch_.c_str(), "wb");
  const bool written = file != nullptr && std::fwrite(document.data(), 1, document.size(), file) == document.size();
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    Problem("cannot write " + scratch_);
    return;
  }
  ++imports_;
  const auto process = ChildProcess::Start(apprepo_, {"import", scratch_});
  const int exitCode = process == nullptr ? 127 : process->Wait();
  // Exit code 3: the register could not be used, the command line's -1.
  if (!Answered("import", exitCode == 3 ? -1 : exitCode)) return;
  if (exitCode != 0) {
    Problem("exit code " + std::to_string(exitCode) + ", expected 0");
    return;
  }
  changes_.push_back("import -");
  for (const Entry& entry : entries) {
    AppState& state = model_[entry.pid];
    // As install: a registered application keeps the extension values the document does not name.
    if (!state.present) state = AppState{};
    state.present = true;
    state.version = entry.version;
    state.path = entry.path;
    state.info = entry.info;
    for (const auto& [folded, value] : entry.ext) {
      known_.insert(folded);
      if (value.empty()) {
        state.ext.erase(folded);
      } else {
        state.ext[folded] = value;
      }
    }
  }
}

// Requires a pool field that is still unused, which Step checks. The name is spent even if the
// call fails; it stays usable, so a later call may still define it.
void ModelWorker::NewField() {
  const std::string name = NewFieldName(newOrder_[nextNew_++]);
  usable_.push_back(name);
  ++newFieldCalls_;
  if (random_.Below(6) == 0) {
    Import(name);
  } else {
    // A registered application is preferred because on an unregistered one the expected answer is
    // 1, and the field would not become known.
    SetExt(RegisteredPID(), name);
  }
}

void ModelWorker::Step(int64_t seq) {
  seq_ = seq;
  if (newFieldEvery_ > 0 && nextNew_ < newOrder_.size() && random_.Below(newFieldEvery_) == 0) {
    NewField();
  } else {
    // Of a hundred calls: 19 installs, 10 updates, 5 removals, 18 values on fields this worker
    // uses, 7 emptied values, 12 queries, 10 extension reads, 8 counts with a read by index,
    // 6 lists, 4 queries of another worker's application, 1 import.
    const int pick = random_.Below(100);
    if (pick < 19) {
      Install();
    } else if (pick < 29) {
      Update();
    } else if (pick < 34) {
      Remove();
    } else if (pick < 52) {
      const std::string pid = OwnPID();
      SetExt(pid, UsableName());
    } else if (pick < 59) {
      DeleteExt();
    } else if (pick < 71) {
      Query(OwnPID(), true);
    } else if (pick < 81) {
      GetExt();
    } else if (pick < 89) {
      CountAndRead();
    } else if (pick < 95) {
      ListPIDs();
    } else if (pick < 99) {
      const int other = (index_ + 1 + random_.Below(workers_ > 1 ? workers_ - 1 : 1)) % workers_;
      Query(ModelPID(other, random_.Below(kModelPIDsPerWorker)), false);
    } else {
      Import(std::string());
    }
  }
  // What this process keeps of the register for its next call must be what the file holds.
  const std::string difference = testing::KeptStateDifference(GetRepositoryPath());
  if (!difference.empty()) Problem("the kept state is not what the file holds\n" + difference);
  SleepFor(random_.Below(11));
}

WorkerResult ModelWorker::Result() const {
  WorkerResult result;
  for (const auto& [pid, state] : model_) {
    if (state.present) result.registered[pid] = state;
  }
  result.knownFields = known_;
  result.calls = calls_;
  result.problems = problems_;
  result.newFieldCalls = newFieldCalls_;
  result.imports = imports_;
  result.processId = CurrentProcessIdentity().processId;
  result.changes = changes_;
  return result;
}

}  // namespace apprepo::stress
