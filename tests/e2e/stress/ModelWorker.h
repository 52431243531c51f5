// One worker of the model stress: its calls, its model of its applications, and the checks of
// every answer against the model (model_stress_worker.cpp runs it).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ModelStress.h"
#include "VNAppRepo.h"
#include "platform/Platform.h"

namespace apprepo::stress {

using WString = std::basic_string<WCHAR>;

inline WString W(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return WString(wide.begin(), wide.end());
}

inline std::string Narrow(const WCHAR* text) {
  std::u16string wide;
  for (; *text != 0; ++text) wide += static_cast<char16_t>(*text);
  return Utf16ToUtf8(wide);
}

inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

inline std::string Presence(const AppState& state) { return state.present ? "registered" : "not registered"; }

// Room for any text a call writes back; the PID list holds every seeded application too.
inline constexpr size_t kTextRoom = size_t{1} << 12;
inline constexpr size_t kListRoom = size_t{1} << 20;

class ModelWorker {
 public:
  ModelWorker(int index, int workers, uint64_t seed, int newFieldEvery, bool baseDefined, std::string apprepo,
              std::string scratch);

  // Makes the seq-th call and the pause after it.
  void Step(int64_t seq);
  // The model and the counts, for the result file.
  WorkerResult Result() const;

 private:
  // One call each, on one of this worker's applications (a query on another's when own is false),
  // its answer checked against the model and the model changed when a change answered 0.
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
  // Counts and reports an answer or a text read that the model does not allow.
  void Problem(const std::string& what);
  // Reports an answer that is none of the model's.
  void Expect(int32_t answer, std::initializer_list<int32_t> allowed, const std::string& why);
  // Checks a field count read against the fields this worker knows of and the count read before.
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
  std::vector<std::string> changes_;  // each change that answered 0, as the change log names it
  int64_t seq_ = 0;
  std::string call_;  // the current call as a report shows it
  std::vector<WCHAR> version_ = std::vector<WCHAR>(kTextRoom), path_ = std::vector<WCHAR>(kTextRoom),
                     info_ = std::vector<WCHAR>(kTextRoom), list_ = std::vector<WCHAR>(kListRoom);
};

}  // namespace apprepo::stress
