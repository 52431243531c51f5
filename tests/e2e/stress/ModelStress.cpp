#include "ModelStress.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryCall.h"

namespace apprepo::stress {
namespace {

// An empty text would vanish between the separators, and the reader would take the next field for
// it.
std::string Token(const std::string& text) { return text.empty() ? std::string("-") : text; }
std::string FromToken(const std::string& token) { return token == "-" ? std::string() : token; }

// Two digits, so that the pool's names have one length.
std::string TwoDigits(int number) { return (number < 10 ? "0" : "") + std::to_string(number); }

}  // namespace

std::string ModelPID(int worker, int slot) { return "m" + std::to_string(worker) + "p" + std::to_string(slot); }

std::string BaseFieldName(int number) { return "Base" + std::to_string(number); }
std::string NewFieldName(int number) { return "New" + TwoDigits(number); }

// Changes only the bytes a to z, so the locale plays no part: New07 becomes NEW07.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

bool IsStressField(std::string_view folded) {
  for (int number = 0; number < kBaseFieldCount; ++number) {
    if (folded == FoldedName(BaseFieldName(number))) return true;
  }
  for (int number = 0; number < kNewFieldPool; ++number) {
    if (folded == FoldedName(NewFieldName(number))) return true;
  }
  return false;
}

// The state moves by a fixed step and the result is mixed from a copy, so equal seeds replay equal
// numbers; unsigned overflow wraps by definition.
uint64_t StressRandom::Next() {
  // splitmix64
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t WorkerSeed(uint64_t seed, int round, int worker) {
  StressRandom mix(seed * 0x100000001B3ull + static_cast<uint64_t>(round) * 0x9E3779B1ull +
                   static_cast<uint64_t>(worker));
  // One draw spreads the sums, which differ by just 1 between neighbouring workers, into seeds far
  // apart.
  return mix.Next();
}

bool DefineFields(const std::string& path, const std::vector<std::string>& names) {
  try {
    TAppRepoTable table(path, kAppRepoTableName, kOpenModeExclusive);
    if (!table.Table().IsOpen() || !table.AddExtFields(names)) return false;
    table.Flush(true);
    return true;
  } catch (...) {
    return false;
  }
}

bool WriteWorkerResult(const std::string& path, const WorkerResult& result) {
  std::ostringstream out;
  for (const auto& [pid, state] : result.registered) {
    out << "A " << pid << ' ' << Token(state.version) << ' ' << Token(state.path);
    for (const std::string& value : state.info) out << ' ' << Token(value);
    out << '\n';
    for (const auto& [field, value] : state.ext) out << "E " << pid << ' ' << field << ' ' << Token(value) << '\n';
  }
  for (const std::string& field : result.knownFields) out << "F " << field << '\n';
  for (const auto& [call, counts] : result.calls)
    out << "C " << call << ' ' << counts.made << ' ' << counts.failed << '\n';
  out << "P " << result.problems << ' ' << result.newFieldCalls << ' ' << result.imports << '\n';
  out << "I " << result.processId << '\n';
  for (const std::string& change : result.changes) out << "L " << change << '\n';
  out << "END\n";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const std::string text = out.str();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

bool ReadWorkerResult(const std::string& path, WorkerResult& result) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  result = WorkerResult{};
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string type;
    fields >> type;
    if (type == "END") return true;
    if (type == "A") {
      std::string pid, version, path;
      AppState state;
      state.present = true;
      fields >> pid >> version >> path;
      state.version = FromToken(version);
      state.path = FromToken(path);
      for (std::string& value : state.info) {
        std::string token;
        fields >> token;
        value = FromToken(token);
      }
      if (!fields) return false;
      result.registered[pid] = state;
    } else if (type == "E") {
      std::string pid, field, value;
      fields >> pid >> field >> value;
      if (!fields || result.registered.count(pid) == 0) return false;
      result.registered[pid].ext[field] = FromToken(value);
    } else if (type == "F") {
      std::string field;
      fields >> field;
      result.knownFields.insert(field);
    } else if (type == "C") {
      std::string call;
      CallCounts counts;
      fields >> call >> counts.made >> counts.failed;
      if (!fields) return false;
      result.calls[call] = counts;
    } else if (type == "P") {
      fields >> result.problems >> result.newFieldCalls >> result.imports;
      if (!fields) return false;
    } else if (type == "I") {
      fields >> result.processId;
      if (!fields) return false;
    } else if (type == "L") {
      std::string action, pid;
      fields >> action >> pid;
      if (!fields) return false;
      result.changes.push_back(action + " " + pid);
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace apprepo::stress
