// What the model stress's controller and its workers share: whose PIDs are whose, the extension
// fields, and the result file in which a worker hands its model back.
//
// The result file, one record a line, fields separated by one space, "-" for an empty text (no
// text the workers write holds a space or is "-"):
//   A <pid> <version> <path> <six info values>   a registered application of the worker's
//   E <pid> <field> <value>                      one of its extension values (folded name)
//   F <field>                                    a field the worker saw defined (folded name)
//   C <call> <made> <answered -1>                the worker's calls of one kind
//   P <problems> <new-field calls> <imports>
//   I <process id>                               the worker's process, as the change log names it
//   L <action> <pid>                             a change that answered 0, in the worker's order
//                                                (an import: "L import -")
//   END                                          the file is whole
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "StressModel.h"
#include "schema/TableSchema.h"

namespace apprepo::stress {

// Applications each worker owns: only it changes them, so its model of them is exact.
inline constexpr int kModelPIDsPerWorker = 6;
// The PID of the worker's slot-th application.
std::string ModelPID(int worker, int slot);

// Extension fields the controller defines before the workers start: values on existing fields.
inline constexpr int kBaseFieldCount = 4;
// Fields the workers define while they run; the first use by any of them defines it (a rewrite of
// the whole file). Bounded so that every one fits into a table's fields beside the nine of the
// repository.
inline constexpr int kNewFieldPool = 40;
static_assert(9 + kBaseFieldCount + kNewFieldPool <= kMaxFieldCount, "every field of the stress fits a table");
// The names as the controller and the workers write them first (callers vary their case).
std::string BaseFieldName(int number);
std::string NewFieldName(int number);
// The name as fields compare: ASCII letters upper-cased.
std::string FoldedName(std::string_view name);
// True for the folded name of a base or pool field.
bool IsStressField(std::string_view folded);

// A value of the seed's random stream: the same sequence on every platform.
class StressRandom {
 public:
  explicit StressRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // A number in [0, bound); requires bound > 0.
  int Below(int bound) { return static_cast<int>(Next() % static_cast<uint64_t>(bound)); }

 private:
  uint64_t state_;
};
// The seed of one worker in one round, from the run's seed.
uint64_t WorkerSeed(uint64_t seed, int round, int worker);

struct CallCounts {
  int made = 0, failed = 0;  // failed: answered -1 (for import: exit code "register not usable")
};

struct WorkerResult {
  // The worker's applications its model holds registered; extension names folded.
  std::map<std::string, AppState> registered;
  // Fields the worker knows to be defined, folded.
  std::set<std::string> knownFields;
  std::map<std::string, CallCounts> calls;  // by function name
  int problems = 0, newFieldCalls = 0, imports = 0;
  uint32_t processId = 0;
  // Each change that answered 0, as "<action> <pid>" ("import -"), in the order made.
  std::vector<std::string> changes;
};

// Defines the extension fields in the register, in one table object; false when it cannot.
bool DefineFields(const std::string& path, const std::vector<std::string>& names);

bool WriteWorkerResult(const std::string& path, const WorkerResult& result);
// False when the file is missing or not whole.
bool ReadWorkerResult(const std::string& path, WorkerResult& result);

}  // namespace apprepo::stress
