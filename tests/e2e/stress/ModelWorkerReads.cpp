// The worker's reads: each answer and each text read back checked against the model.
#include <set>

#include "ModelWorker.h"

namespace apprepo::stress {
namespace {

// What the name of every extension field begins with.
constexpr const char* kExtPrefix = "ext_";

// Turns the escapes of an info string back into the characters they stand for: "a&eq%b&lim%c"
// becomes "a=b;c". Neither "=" nor ";" occurs in an escape, so the first pass cannot make a match
// for the second.
std::string Unescaped(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&eq%", "="}, {"&lim%", ";"}}) {
    // The search goes on behind the replacement, so text already put in is not looked at again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  }
  return text;
}

// The pieces between the separators, empty ones left out.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Only a piece that a separator ends is taken here: "a;;b" gives "a", skips the empty piece, and
  // leaves "b" for the step after the loop.
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    if (end > start) pieces.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

// For another worker's application only the answer is checked, since that worker may register or
// remove it at any moment. For an own one the model knows the answer and all the values.
void ModelWorker::Query(const std::string& pid, bool own) {
  call_ = "QueryAppRepo(" + pid + ")";
  // The buffers are shared by the reads of this class. Emptied first, they cannot pass off the
  // text of an earlier call as the result of this one.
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
  // The values are compared only when register and model both have the application; a disagreement
  // about that has gone to Expect already.
  if (answer != 0 || !state.present) return;
  std::array<std::string, kInfoNames.size()> info6;
  // Split before unescaping, so that an escaped ";" or "=" inside a value does not cut it:
  // "Name=a&eq%b;Main=m.exe" gives slot 0 "a=b" and slot 1 "m.exe".
  const std::vector<std::string> pairs = Split(Narrow(info_.data()), ';');
  bool stray = false;
  for (const std::string& pair : pairs) {
    const size_t equals = pair.find('=');
    size_t slot = 0;
    while (slot < kInfoNames.size() && pair.substr(0, equals) != kInfoNames[slot]) ++slot;
    // A pair is stray when it has no "=", has a name outside kInfoNames, or names a slot that
    // already holds a value. A name that is left out is no stray: its slot stays empty and must
    // then be empty in the model too.
    if (equals == std::string::npos || slot == kInfoNames.size() || !info6[slot].empty()) {
      stray = true;
      continue;
    }
    info6[slot] = Unescaped(pair.substr(equals + 1));
  }
  if (stray || Narrow(version_.data()) != state.version || Narrow(path_.data()) != state.path || info6 != state.info) {
    // This call does not read extension values, so they are left out of the expected state in the
    // message.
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
  // The call gets the spelled name, while known_ and the model's extension values are looked up by
  // the folded one.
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
  // A field this worker has seen defined must answer 0. For one it has not seen, 2 is right as
  // well, because another worker may or may not have defined it by now.
  Expect(answer, known_.count(folded) != 0 ? std::initializer_list<int32_t>{0} : std::initializer_list<int32_t>{0, 2},
         known_.count(folded) != 0 ? "registered, and the field is defined" : "registered");
  if (answer != 0) return;
  // An answer of 0 proves that the field is defined, so from here on a 2 for it is a mismatch.
  known_.insert(folded);
  const auto it = state.ext.find(folded);
  // A defined field without a value for this application must read as empty.
  const std::string expected = it != state.ext.end() ? it->second : std::string();
  if (Narrow(version_.data()) != expected) {
    Problem("read " + Quoted(Narrow(version_.data())) + "; the model has " + Quoted(expected));
  }
}

// The workers define fields while others count them, so the exact number is unknown and only
// bounds are checked. With 6 fields known and 8 counted before, 7 is a problem, while 9 passes if
// the upper limit allows it.
void ModelWorker::CheckFieldCount(int32_t count) {
  const int32_t known = static_cast<int32_t>(known_.size());
  if (count < known || count < lastCount_ || count > kBaseFieldCount + kNewFieldPool) {
    Problem("the count is " + std::to_string(count) + "; this worker knows of " + std::to_string(known) +
            " fields, read " + std::to_string(lastCount_) + " before, and the stress uses at most " +
            std::to_string(kBaseFieldCount + kNewFieldPool));
  }
  // Only ever raised, so a count that was too low does not loosen the later checks.
  if (count > lastCount_) lastCount_ = count;
}

void ModelWorker::CountAndRead() {
  const std::string pid = OwnPID();
  // Drawn before the call, so that the number of random draws does not depend on what the call
  // answers.
  const int draw = random_.Below(1 << 20);
  call_ = "GetAppRepoExtCount(" + pid + ")";
  // A value no right answer leaves behind: a call that does not write the count is noticed whether
  // it answers 0 or not.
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
  // Also keeps the remainder below from dividing by zero.
  if (!state.present || count <= 0) return;

  // Brings the draw into the range 0 to count - 1: a draw of 1000 with 7 fields reads index 6.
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
  // The prefix is cut off only where the name begins with it; a name without it is reported just
  // below.
  const std::string folded = FoldedName(fullName.substr(fullName.rfind(prefix, 0) == 0 ? prefix.size() : 0));
  if (fullName.rfind(prefix, 0) != 0 || !IsStressField(folded)) {
    Problem("read the name " + Quoted(fullName) + ", no field of the stress");
    return;
  }
  // The first read of an index records its name; emplace leaves an existing entry alone, so each
  // later read is held against that first one.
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
  // Only the PIDs in this worker's model are compared, in both directions: listed but not
  // registered, and registered but not listed. Other PIDs in the list may come and go.
  for (const auto& [pid, state] : model_) {
    if ((seen.count(pid) != 0) != state.present) {
      Problem("the list " + std::string(seen.count(pid) != 0 ? "holds " : "lacks ") + pid + "; the model has it " +
              Presence(state));
    }
  }
}

}  // namespace apprepo::stress
