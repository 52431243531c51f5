// A worker of the model stress: CALLS calls on the machine's repository through the exported
// functions, on applications of its own (and now and then a read of another worker's), with a
// pause of 0 to 10 ms after each. It keeps a model of every change that answered 0, checks every
// answer and every read against it, and writes the model to RESULT at the end:
//   e2e_model_stress_worker INDEX WORKERS SEED CALLS NEW_FIELD_EVERY BASE_DEFINED APPREPO SCRATCH RESULT
// BASE_DEFINED is 1 when the register has the base fields from the start, 0 when the workers'
// first values define them. About one call in NEW_FIELD_EVERY uses a field of the pool that this worker has not used before,
// which defines it when no other worker has (0: none does). APPREPO is the command line, which an
// occasional import runs on a document written to SCRATCH. The calls follow from SEED and from the
// answers alone, so a correct library makes the same calls on every run.
// Exit 0 when the result is written (its problem count says how the calls went), 2 on wrong
// arguments, 3 when the result cannot be written.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ModelStress.h"
#include "VNAppRepo.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using namespace apprepo::stress;

using WString = std::basic_string<WCHAR>;

WString W(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return WString(wide.begin(), wide.end());
}

std::string Narrow(const WCHAR* text) {
  std::u16string wide;
  for (; *text != 0; ++text) wide += static_cast<char16_t>(*text);
  return Utf16ToUtf8(wide);
}

// Room for any text a call writes back; the PID list holds every seeded application too.
constexpr size_t kTextRoom = size_t{1} << 12;
constexpr size_t kListRoom = size_t{1} << 20;

// What the name of every extension field begins with.
constexpr const char* kExtPrefix = "ext_";

// Problems and -1 answers printed by one worker; the rest are only counted.
constexpr int kPrintLimit = 10;

// The info value as an info string carries it.
std::string Escaped(const std::string& value) {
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

std::string Unescaped(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&eq%", "="}, {"&lim%", ";"}}) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  }
  return text;
}

std::string JsonText(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') json += '\\';
    json += c;
  }
  return json + "\"";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The pieces between the separators, empty ones left out.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    if (end > start) pieces.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

class ModelWorker {
 public:
  ModelWorker(int index, int workers, uint64_t seed, int newFieldEvery, bool baseDefined, std::string apprepo,
              std::string scratch)
      : index_(index), workers_(workers), random_(seed), newFieldEvery_(newFieldEvery), apprepo_(std::move(apprepo)),
        scratch_(std::move(scratch)) {
    for (int slot = 0; slot < kModelPIDsPerWorker; ++slot) model_[ModelPID(index_, slot)] = AppState{};
    for (int number = 0; number < kBaseFieldCount; ++number) {
      usable_.push_back(BaseFieldName(number));
      if (baseDefined) known_.insert(FoldedName(BaseFieldName(number)));
    }
    // This worker's order of the pool: each worker meets the fields in an order of its own, and the
    // first to use one defines it.
    for (int number = 0; number < kNewFieldPool; ++number) newOrder_.push_back(number);
    for (size_t at = newOrder_.size(); at > 1; --at) std::swap(newOrder_[at - 1], newOrder_[random_.Below(static_cast<int>(at))]);
  }

  void Step(int64_t seq);
  WorkerResult Result() const;

 private:
  void Install();
  void Update();
  void Remove();
  void SetExt(const std::string& pid, const std::string& name);
  void DeleteExt();
  void Query(const std::string& pid, bool own);
  void GetExt();
  void CountAndRead();
  void ListPIDs();
  void Import(const std::string& newName);
  void NewField();

  std::string OwnPID() { return ModelPID(index_, random_.Below(kModelPIDsPerWorker)); }
  // A registered one when the model holds any.
  std::string RegisteredPID();
  std::string UsableName() { return usable_[static_cast<size_t>(random_.Below(static_cast<int>(usable_.size())))]; }
  // The name with the case of some letters changed: fields compare without regard to ASCII case.
  std::string Spelled(const std::string& name);
  std::string InfoValue(size_t slot);

  // Counts the call; false (after counting and reporting it) when it answered -1.
  bool Answered(const char* function, int32_t answer);
  void Problem(const std::string& what);
  // Reports an answer that is none of the model's.
  void Expect(int32_t answer, std::initializer_list<int32_t> allowed, const std::string& why);
  void CheckFieldCount(int32_t count);

  const int index_, workers_;
  StressRandom random_;
  const int newFieldEvery_;
  const std::string apprepo_, scratch_;
  // Every application of this worker; a state that is not present is not registered.
  std::map<std::string, AppState> model_;
  // Fields this worker knows to be defined (folded names); fields stay defined once they are.
  std::set<std::string> known_;
  // Fields this worker sets values on: the base ones and the pool's it has used.
  std::vector<std::string> usable_;
  std::vector<int> newOrder_;
  size_t nextNew_ = 0;
  // What the field count and the field names by index were when last read.
  int32_t lastCount_ = 0;
  std::map<int32_t, std::string> nameAt_;
  std::map<std::string, CallCounts> calls_;
  int problems_ = 0, failures_ = 0, newFieldCalls_ = 0, imports_ = 0;
  int64_t seq_ = 0;
  std::string call_;  // the current call as a report shows it
  std::vector<WCHAR> version_ = std::vector<WCHAR>(kTextRoom), path_ = std::vector<WCHAR>(kTextRoom),
                     info_ = std::vector<WCHAR>(kTextRoom), list_ = std::vector<WCHAR>(kListRoom);
};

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

void ModelWorker::Problem(const std::string& what) {
  if (++problems_ <= kPrintLimit) {
    std::fprintf(stderr, "[model stress] worker %d, call %lld: %s: %s\n", index_, static_cast<long long>(seq_),
                 call_.c_str(), what.c_str());
  }
}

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
  if (registered.empty()) return ModelPID(index_, draw % kModelPIDsPerWorker);
  return registered[static_cast<size_t>(draw) % registered.size()];
}

std::string ModelWorker::Spelled(const std::string& name) {
  std::string spelled = name;
  for (char& c : spelled) {
    if (random_.Below(4) != 0) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return spelled;
}

std::string ModelWorker::InfoValue(size_t slot) {
  const std::string s = std::to_string(seq_);
  switch (slot) {
    case 0: return "App" + std::to_string(index_) + "n" + s;
    case 1: return "C:\\Apps\\m" + std::to_string(index_) + "\\main" + s + ".exe";
    case 2: return "run=" + s;  // a value with a separator in it
    case 3: return "svc" + s;
    case 4: return "C:\\Svc\\" + s + ".exe";
    default: return "plan" + s;
  }
}

std::string Presence(const AppState& state) { return state.present ? "registered" : "not registered"; }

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
  if (answer == 0) state = AppState{};
}

void ModelWorker::SetExt(const std::string& pid, const std::string& name) {
  const std::string spelled = Spelled(name), value = random_.Below(8) == 0 ? std::string() : "x" + std::to_string(seq_);
  call_ = "SetAppRepoExt(" + pid + ", " + spelled + ", " + Quoted(value) + ")";
  const int32_t answer = SetAppRepoExt(W(pid).c_str(), W(spelled).c_str(), W(value).c_str());
  if (!Answered("SetAppRepoExt", answer)) return;
  AppState& state = model_[pid];
  Expect(answer, {state.present ? 0 : 1}, "the model has it " + Presence(state) + "; every field fits");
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
  if (answer != 0 || !state.present) return;
  known_.insert(folded);
  state.ext.erase(folded);
}

void ModelWorker::Query(const std::string& pid, bool own) {
  call_ = "QueryAppRepo(" + pid + ")";
  version_[0] = path_[0] = info_[0] = 0;
  WCHAR* version = version_.data();
  WCHAR* path = path_.data();
  WCHAR* info = info_.data();
  const int32_t answer = QueryAppRepo(W(pid).c_str(), &version, &path, &info);
  if (!Answered(own ? "QueryAppRepo" : "QueryAppRepo(other)", answer)) return;
  if (!own) {
    Expect(answer, {0, 1}, "another worker's application");
    return;
  }
  const AppState& state = model_[pid];
  Expect(answer, {state.present ? 0 : 1}, "the model has it " + Presence(state));
  if (answer != 0 || !state.present) return;
  std::array<std::string, kInfoNames.size()> info6;
  const std::vector<std::string> pairs = Split(Narrow(info_.data()), ';');
  bool stray = false;
  for (const std::string& pair : pairs) {
    const size_t equals = pair.find('=');
    size_t slot = 0;
    while (slot < kInfoNames.size() && pair.substr(0, equals) != kInfoNames[slot]) ++slot;
    if (equals == std::string::npos || slot == kInfoNames.size() || !info6[slot].empty()) {
      stray = true;
      continue;
    }
    info6[slot] = Unescaped(pair.substr(equals + 1));
  }
  if (stray || Narrow(version_.data()) != state.version || Narrow(path_.data()) != state.path || info6 != state.info) {
    AppState expected = state;
    expected.ext.clear();
    Problem("read version " + Narrow(version_.data()) + ", path " + Narrow(path_.data()) + ", info " +
            Quoted(Narrow(info_.data())) + "; the model has " + expected.Describe());
  }
}

void ModelWorker::GetExt() {
  const std::string pid = OwnPID();
  // Now and then a field of the pool this worker has not used: defined by another or not at all.
  const std::string name = random_.Below(4) == 0 ? NewFieldName(random_.Below(kNewFieldPool)) : UsableName();
  const std::string spelled = Spelled(name), folded = FoldedName(name);
  call_ = "GetAppRepoExt(" + pid + ", " + spelled + ")";
  version_[0] = 0;
  WCHAR* value = version_.data();
  const int32_t answer = GetAppRepoExt(W(pid).c_str(), W(spelled).c_str(), &value);
  if (!Answered("GetAppRepoExt", answer)) return;
  const AppState& state = model_[pid];
  if (!state.present) {
    Expect(answer, {1}, "the model has it not registered");
    return;
  }
  Expect(answer, known_.count(folded) != 0 ? std::initializer_list<int32_t>{0} : std::initializer_list<int32_t>{0, 2},
         known_.count(folded) != 0 ? "registered, and the field is defined" : "registered");
  if (answer != 0) return;
  known_.insert(folded);
  const auto it = state.ext.find(folded);
  const std::string expected = it != state.ext.end() ? it->second : std::string();
  if (Narrow(version_.data()) != expected) {
    Problem("read " + Quoted(Narrow(version_.data())) + "; the model has " + Quoted(expected));
  }
}

void ModelWorker::CheckFieldCount(int32_t count) {
  const int32_t known = static_cast<int32_t>(known_.size());
  if (count < known || count < lastCount_ || count > kBaseFieldCount + kNewFieldPool) {
    Problem("the count is " + std::to_string(count) + "; this worker knows of " + std::to_string(known) +
            " fields, read " + std::to_string(lastCount_) + " before, and the stress uses at most " +
            std::to_string(kBaseFieldCount + kNewFieldPool));
  }
  if (count > lastCount_) lastCount_ = count;
}

void ModelWorker::CountAndRead() {
  const std::string pid = OwnPID();
  const int draw = random_.Below(1 << 20);
  call_ = "GetAppRepoExtCount(" + pid + ")";
  int32_t count = -7;
  const int32_t answer = GetAppRepoExtCount(W(pid).c_str(), &count);
  if (!Answered("GetAppRepoExtCount", answer)) return;
  const AppState& state = model_[pid];
  Expect(answer, {state.present ? 0 : 1}, "the model has it " + Presence(state));
  if (answer != 0) {
    if (count != 0) Problem("answered " + std::to_string(answer) + " with the count " + std::to_string(count));
    return;
  }
  CheckFieldCount(count);
  if (!state.present || count <= 0) return;

  const int32_t index = draw % count;
  call_ = "GetAppRepoExtA(" + pid + ", " + std::to_string(index) + ")";
  version_[0] = path_[0] = 0;
  WCHAR* name = version_.data();
  WCHAR* value = path_.data();
  const int32_t read = GetAppRepoExtA(W(pid).c_str(), index, &name, &value);
  if (!Answered("GetAppRepoExtA", read)) return;
  Expect(read, {0}, "registered, and the index is below the count");
  if (read != 0) return;
  const std::string fullName = Narrow(version_.data()), prefix = kExtPrefix;
  const std::string folded = FoldedName(fullName.substr(fullName.rfind(prefix, 0) == 0 ? prefix.size() : 0));
  if (fullName.rfind(prefix, 0) != 0 || !IsStressField(folded)) {
    Problem("read the name " + Quoted(fullName) + ", no field of the stress");
    return;
  }
  const auto [at, first] = nameAt_.emplace(index, folded);
  if (!first && at->second != folded) {
    Problem("read the name " + Quoted(fullName) + " where it read " + at->second + " before: the fields moved");
  }
  known_.insert(folded);
  const auto it = state.ext.find(folded);
  const std::string expected = it != state.ext.end() ? it->second : std::string();
  if (Narrow(path_.data()) != expected) {
    Problem("read " + fullName + " = " + Quoted(Narrow(path_.data())) + "; the model has " + Quoted(expected));
  }
}

void ModelWorker::ListPIDs() {
  call_ = "GetAppRepoPIDList()";
  list_[0] = 0;
  WCHAR* list = list_.data();
  const int32_t answer = GetAppRepoPIDList(&list);
  if (!Answered("GetAppRepoPIDList", answer)) return;
  Expect(answer, {0}, "a list always answers");
  if (answer != 0) return;
  const std::vector<std::string> pids = Split(Narrow(list_.data()), ';');
  std::set<std::string> seen;
  for (const std::string& pid : pids) {
    if (!seen.insert(pid).second) Problem("the list holds " + pid + " twice");
  }
  for (const auto& [pid, state] : model_) {
    if ((seen.count(pid) != 0) != state.present) {
      Problem("the list " + std::string(seen.count(pid) != 0 ? "holds " : "lacks ") + pid + "; the model has it " +
              Presence(state));
    }
  }
}

void ModelWorker::Import(const std::string& newName) {
  // One to three applications of this worker's, in one document.
  std::vector<std::string> pids;
  const int count = 1 + random_.Below(3);
  for (int slot : {random_.Below(kModelPIDsPerWorker), random_.Below(kModelPIDsPerWorker), random_.Below(kModelPIDsPerWorker)}) {
    const std::string pid = ModelPID(index_, slot);
    if (static_cast<int>(pids.size()) < count && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  }
  struct Entry {
    std::string pid, version, path;
    std::array<std::string, kInfoNames.size()> info;
    std::vector<std::pair<std::string, std::string>> ext;  // folded name, value
  };
  std::vector<Entry> entries;
  std::string document = "{\"format\": \"VNAppRepo register\", \"formatVersion\": 1, \"applications\": [";
  for (size_t at = 0; at < pids.size(); ++at) {
    Entry entry{pids[at], "im" + std::to_string(seq_) + "." + std::to_string(at),
                "C:\\Imp\\m" + std::to_string(index_) + "\\" + std::to_string(seq_), {}, {}};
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
      const std::string value = random_.Below(6) == 0 ? std::string() : "y" + std::to_string(seq_) + "." + std::to_string(at);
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

void ModelWorker::NewField() {
  const std::string name = NewFieldName(newOrder_[nextNew_++]);
  usable_.push_back(name);
  ++newFieldCalls_;
  if (random_.Below(6) == 0) {
    Import(name);
  } else {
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
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: e2e_model_stress_worker INDEX WORKERS SEED CALLS NEW_FIELD_EVERY BASE_DEFINED APPREPO SCRATCH "
                 "RESULT\n");
    return 2;
  }
  const int index = std::atoi(argv[1]), workers = std::atoi(argv[2]);
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const int64_t calls = std::atoll(argv[4]);
  const int newFieldEvery = std::atoi(argv[5]);
  const std::string baseDefined = argv[6];
  if (index < 0 || workers <= index || calls < 0 || newFieldEvery < 0 || (baseDefined != "0" && baseDefined != "1")) {
    return 2;
  }
  ModelWorker worker(index, workers, seed, newFieldEvery, baseDefined == "1", argv[7], argv[8]);
  for (int64_t seq = 0; seq < calls; ++seq) worker.Step(seq);
  return WriteWorkerResult(argv[9], worker.Result()) ? 0 : 3;
}
