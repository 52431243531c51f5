#include "StressModel.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryCall.h"

namespace apprepo::stress {
namespace {

// The state after the call took effect; none when the call cannot take effect in that state
// (it would have answered 1, no such PID).
std::optional<AppState> Effect(const AppState& state, const StressCall& call) {
  AppState next = state;
  switch (call.kind) {
    case CallKind::Install:
      // A new registration starts without extension values; an existing one keeps them.
      if (!state.present) next = AppState{};
      next.present = true;
      next.version = call.a;
      next.path = call.b;
      // An install replaces all six values, the empty ones included, whereas an update leaves them
      // as they were.
      next.info = {"n" + std::to_string(call.seq), "main.exe", "", "", "", ""};
      return next;
    case CallKind::Update:
      if (!state.present) return std::nullopt;
      next.version = call.a;
      next.path = call.b;
      return next;
    case CallKind::Remove:
      if (!state.present) return std::nullopt;
      // The extension values go with the registration, so a later install does not bring them
      // back.
      return AppState{};
    case CallKind::SetExt:
      if (!state.present) return std::nullopt;
      next.ext[call.a] = call.b;
      return next;
    case CallKind::ClearExt:
      if (!state.present) return std::nullopt;
      // Clearing a value that is not set still takes effect and leaves the state as it was.
      next.ext.erase(call.a);
      return next;
  }
  // Reached for a kind outside the enum, which ReadLog can produce because it casts whatever
  // letter it finds.
  return std::nullopt;
}

std::string Field(const std::string& text) { return text == "-" ? std::string() : text; }
std::string Dashed(const std::string& text) { return text.empty() ? std::string("-") : text; }

std::string FieldName(int number) { return "F" + std::to_string(number); }

}  // namespace

std::string AppState::Describe() const {
  if (!present) return "not registered";
  std::string text = "version " + version + ", path " + path;
  for (size_t slot = 0; slot < info.size(); ++slot) {
    if (!info[slot].empty()) text += std::string(", ") + kInfoNames[slot] + " " + info[slot];
  }
  for (const auto& [field, value] : ext) text += ", " + field + "=" + value;
  return text;
}

std::string SettleLine(int64_t seq, const AppState& state) {
  std::string line = "Q " + std::to_string(seq) + " " + (state.present ? "1" : "0");
  if (state.present) {
    line += " " + Dashed(state.version) + " " + Dashed(state.path);
    for (const std::string& value : state.info) line += " " + Dashed(value);
    for (int number = 0; number < kExtFields; ++number) {
      const auto it = state.ext.find(FieldName(number));
      line += " " + Dashed(it != state.ext.end() ? it->second : std::string());
    }
  }
  return line + "\n";
}

const char* DifferenceKind(const std::set<AppState>& allowed, const AppState& found) {
  bool anyPresent = false, anyAbsent = false;
  for (const AppState& state : allowed) (state.present ? anyPresent : anyAbsent) = true;
  if (!found.present && !anyAbsent) return "lost";
  if (found.present && !anyPresent) return "resurrected";
  return "wrong";
}

std::vector<LoggedCall> ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<LoggedCall> calls;
  for (std::string line; std::getline(in, line);) {
    // A line the kill cut off has no newline: getline ends at the end of the file instead.
    if (in.eof()) break;
    std::istringstream fields(line);
    std::string type, kind, a, b;
    int64_t seq = 0;
    fields >> type >> seq;
    if (type == "T") {
      LoggedCall logged;
      logged.call.seq = seq;
      fields >> kind >> logged.call.pid >> a >> b;
      if (kind.size() != 1 || !fields) continue;
      logged.call.kind = static_cast<CallKind>(kind[0]);
      logged.call.a = Field(a);
      logged.call.b = Field(b);
      calls.push_back(logged);
    } else if (type == "A" && !calls.empty() && calls.back().call.seq == seq) {
      int32_t answer = 0;
      int64_t milliseconds = 0;
      fields >> answer >> milliseconds;
      if (!fields) continue;
      calls.back().answered = true;
      calls.back().answer = answer;
      calls.back().milliseconds = milliseconds;
    } else if (type == "Q" && !calls.empty() && calls.back().call.seq == seq && !calls.back().answered) {
      int present = 0;
      AppState state;
      fields >> present;
      if (present != 0) {
        std::string text;
        state.present = true;
        fields >> text, state.version = Field(text);
        fields >> text, state.path = Field(text);
        for (std::string& value : state.info) fields >> text, value = Field(text);
        for (int number = 0; number < kExtFields; ++number) {
          fields >> text;
          if (text != "-") state.ext[FieldName(number)] = text;
        }
      }
      if (!fields) continue;
      calls.back().settled = true;
      calls.back().settledState = state;
    }
  }
  return calls;
}

void StressModel::Report(const std::string& pid, const std::set<AppState>& allowed, const AppState& found,
                         const std::string& what) {
  const std::string kind = DifferenceKind(allowed, found);
  ++(kind == "lost" ? lost : kind == "resurrected" ? resurrected : wrong);
  std::string text = kind + ": " + pid + " " + what + "; the logs allow:";
  for (const AppState& state : allowed) text += "\n    " + state.Describe();
  problems.push_back(text);
}

void StressModel::Apply(const std::vector<LoggedCall>& calls) {
  for (const LoggedCall& logged : calls) {
    const std::string& pid = logged.call.pid;
    std::set<AppState>& states = candidates_.try_emplace(pid, std::set<AppState>{AppState{}}).first->second;
    std::string call = IntentLine(logged.call);
    call = "call " + call.substr(2, call.size() - 3);
    std::set<AppState> next, effects;
    for (const AppState& state : states) {
      if (const auto effect = Effect(state, logged.call)) effects.insert(*effect);
    }
    if (!logged.answered) {
      ++cutShort;
      next = states;
      next.insert(effects.begin(), effects.end());
      if (logged.settled) {
        ++settled;
        if (next.count(logged.settledState) == 0) {
          Report(pid, next, logged.settledState, "is " + logged.settledState.Describe() + " after a kill in " + call);
        }
        next = {logged.settledState};
      }
    } else if (logged.answer == 0) {
      ++answered;
      next = effects;
      if (next.empty()) {
        // A change of an application that is not there answered 0: it was there after all.
        AppState there;
        there.present = true;
        Report(pid, states, there, "is registered: " + call + " answered 0");
        next = states;
      }
    } else {
      ++answered;
      if (logged.answer == -1) {
        ++failed;
        if (logged.milliseconds < kGateGivesUpMilliseconds) {
          ++failedEarly;
          problems.push_back(call + " answered -1 after " + std::to_string(logged.milliseconds) + " ms");
        }
      }
      for (const AppState& state : states) {
        // No such PID: only a state without the application fits.
        if (logged.answer == 1 && state.present) continue;
        next.insert(state);
      }
      if (next.empty()) {
        Report(pid, states, AppState{}, "is not registered: " + call + " answered 1");
        next = {AppState{}};
      }
    }
    states = std::move(next);
  }
}

bool SeedRegister(const std::string& path, int count) {
  try {
    TAppRepoTable table(path, kAppRepoTableName, kOpenModeExclusive);
    if (!table.Table().IsOpen()) return false;
    for (int number = 0; number < count; ++number) {
      table.NewRecord();
      table.SetPID("seed" + std::to_string(number));
      table.SetVer("seed");
      // The model stress rebuilds version and path from the PID and expects every other value
      // empty, so a change here must be made there too.
      table.SetAppPath("C:\\Program Files\\Seed " + std::to_string(number));
      table.Post();
    }
    table.Flush(true);
    return true;
  } catch (...) {
    return false;
  }
}

bool IsSeedPID(const std::string& pid) { return pid.rfind("seed", 0) == 0; }

// Adds to states and fieldNames without clearing them, and may leave part of the register in them
// when it returns false.
bool ReadRegisterStates(const std::string& path, std::map<std::string, AppState>& states,
                        std::vector<std::string>* fieldNames) {
  // A damaged register may raise anywhere, also while its records are read.
  try {
    TAppRepoTable table(path, kAppRepoTableName, kOpenModeShared);
    if (!table.Table().IsOpen() || !table.HasRepositoryFields()) return false;
    const size_t prefix = std::string(ExtFieldPrefix).size();
    if (fieldNames != nullptr) {
      for (int32_t index = 0; index < table.ExtFieldCount(); ++index) {
        fieldNames->push_back(table.ExtNameAt(index).substr(prefix));
      }
    }
    for (table.SelectAll(false); !table.AtEnd(); table.Next()) {
      AppState state;
      state.present = true;
      state.version = table.GetVer();
      state.path = table.GetAppPath();
      // Filled by position, so the order must stay that of kInfoNames.
      state.info = {table.GetAppName(), table.GetMain(),   table.GetExccmd(),
                    table.GetSvcID(),   table.GetSvcBin(), table.GetEventPlan()};
      for (int32_t index = 0; index < table.ExtFieldCount(); ++index) {
        const std::string value = table.ExtValueAt(index);
        // An empty value is left out, so that a cleared extension equals one never set, just as
        // Effect erases it from the model.
        if (!value.empty()) state.ext[table.ExtNameAt(index).substr(prefix)] = value;
      }
      // Two records of one PID count as a problem of their own: the second is kept apart.
      const std::string pid = table.GetPID();
      // A second record of w0p1 becomes "w0p1 (again)", a PID no worker uses, which both stress
      // programs report as registered by no worker.
      states.emplace(states.count(pid) == 0 ? pid : pid + " (again)", state);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace apprepo::stress
