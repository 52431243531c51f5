// Every crash point of every changing call, from every state a register can be in when a call
// starts: the call runs once cleanly to count its file operations, then once per operation with
// the fault there, in each mode. After each fault the register is opened (recovery runs) and must
// hold exactly what it held before the call or what the clean run left; a power cut after an
// answer of 0 must leave the new register, and a failed operation that made the call answer -1
// must leave the old one, also when the power is cut after that answer. A power cut keeps of each
// file's unpushed writes, and of each folder's unpushed changes, a choice drawn from a seed per
// point (FaultRun.h); besides, every point is cut once losing all of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FaultRun.h"
#include "RegisterFixture.h"
#include "RegisterImage.h"
#include "apprepo/AppRepoTable.h"
#include "bigtable/Journal.h"
#include "schema/Variant.h"

namespace apprepo::faulttest {
namespace {

using namespace exports_test;

#if defined(APPREPO_CLI)
constexpr const char* kCliProgram = APPREPO_CLI;
#else
constexpr const char* kCliProgram = nullptr;
#endif

// An index of some 160 KiB (about 3.6 bytes per application): a new end of some 320 sectors,
// which a power cut may keep in part.
constexpr int32_t kLargeRegisterApplications = 45000;
constexpr int32_t kSmallRegisterApplications = 5;
// A register past 42,405 bytes, for the removal that shortens it by 6 bytes.
constexpr int32_t kShrinkingRegisterApplications = 500;
// An import whose new end passes the journal's checksummed limit (1 MiB).
constexpr int32_t kBulkApplications = 12000;
// `apprepo check` runs on this many recovered registers per scenario and mode.
constexpr int kChecksPerMode = 3;
// Power cuts per point that keep a drawn choice of the unpushed changes (on top of the one that
// loses them all), and per failed operation a cut after the answer; fewer for the large register,
// whose every point costs some 60 ms.
constexpr int kDrawnCutsSmall = 3;
constexpr int kDrawnCutsLarge = 1;

std::string ApplicationPID(int32_t number) { return "app" + std::to_string(number); }

// The applications in one table object and one flush, as an import does (a call per application
// would rewrite the index each time).
int32_t AddApplications(const std::string& path, int32_t first, int32_t count) {
  try {
    TAppRepoTable table(path, kAppRepoTableName, kOpenModeExclusive);
    if (!table.Table().IsOpen()) return -1;
    for (int32_t number = first; number < first + count; ++number) {
      const std::string n = std::to_string(number);
      table.NewRecord();
      table.SetPID(ApplicationPID(number));
      table.SetVer("1." + n);
      table.SetAppPath("C:\\Program Files\\Application " + n);
      table.SetAppName("Application " + n);
      table.SetMain("C:\\Program Files\\Application " + n + "\\app.exe");
      table.SetSvcID(number % 3 == 0 ? "svc" + n : "");
      table.Post();
    }
    table.Flush(true);
  } catch (...) {
    return -1;
  }
  return 0;
}

// The register's path, for the calls that take it (set by each test before its calls run).
std::string& RegisterPath() {
  static std::string path;
  return path;
}

struct Scenario {
  const char* name;
  std::function<int32_t()> call;
  // The call defines a field before it sets a value: a fault between the two may leave the field
  // defined and every value as before.
  bool definesField = false;
  // Runs only in these modes (none named: every mode).
  std::vector<FaultMode> onlyModes = {};
};

// As the reading calls open the register.
constexpr uint32_t kReadingOpenMode = 0x40;

// The application whose removal shortens the register by the bytes the state was made for (see
// State::ShrinkingRemoval).
std::string& ShrinkingPID() {
  static std::string pid;
  return pid;
}

enum ScenarioIndex {
  kInstallNew, kInstallExisting, kUpdate, kRemove, kExtNewField, kExtExistingField, kExtRemove, kBulkImport,
  kShrinkingRemove,
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"install_new", [] { return Install("newapp", "1.0", "C:\\Apps\\New", "Name=New;Main=new.exe;SvcID=n"); }},
      {"install_existing", [] { return Install("app2", "2.5", "C:\\Apps\\Two", "Name=Two again;Main=two.exe"); }},
      {"update", [] { return Update("app3", "3.1", "C:\\Apps\\Three31"); }},
      {"remove", [] { return Remove("app4"); }},
      {"ext_new_field", [] { return SetExt("app0", "Channel", "beta"); }, true},
      {"ext_existing_field", [] { return SetExt("app2", "Flags", "y2"); }},
      {"ext_remove", [] { return ClearExt("app1", "Flags"); }},
      // Each point costs a whole import: crashes and power cuts only.
      {"bulk_import", [] { return AddApplications(RegisterPath(), 100, kBulkApplications); }, false,
       {FaultMode::Crash, FaultMode::PowerCut}},
      {"shrinking_remove", [] { return Remove(ShrinkingPID()); }},
  };
  return scenarios;
}

// The states a call may find the register in.
enum class State {
  Register,            // the table and an invalidated journal: the state most calls find
  WarmRegister,        // the same, met by a program that read it once before: its index is kept
  NoRegister,          // an empty folder
  EmptyRegister,       // what the first open leaves: a table file that holds nothing yet
  InvalidationLost,    // the table after a change whose journal is still complete
  InterruptedFlush,    // a change torn in the table, its journal complete
  TableRemoved,        // the journal (invalidated) without its table
  TableRemovedJournalComplete,  // a complete journal without its table
  // The register with one application updated until removing it shortens the file by 7 bytes
  // (small) or 6 (large): a flush stopped before its cut then leaves, as its last 8 bytes, a
  // trailer of the table's own class whose length lies inside the file.
  ShrinkingRemoval,
};

struct Case {
  State state;
  int scenario;
  bool large = false;
};

const char* StateName(State state);

void PrintTo(const Case& c, std::ostream* out) {
  *out << StateName(c.state) << "/" << c.scenario << (c.large ? "/large" : "");
}

const char* StateName(State state) {
  switch (state) {
    case State::Register: return "register";
    case State::WarmRegister: return "warm_register";
    case State::NoRegister: return "no_register";
    case State::EmptyRegister: return "empty_register";
    case State::InvalidationLost: return "invalidation_lost";
    case State::InterruptedFlush: return "interrupted_flush";
    case State::TableRemoved: return "table_removed";
    case State::TableRemovedJournalComplete: return "table_removed_journal_complete";
    case State::ShrinkingRemoval: return "shrinking_removal";
  }
  return "?";
}

// A state that holds no application opens as an empty register.
bool HoldsNothing(State state) {
  return state == State::NoRegister || state == State::EmptyRegister || state == State::TableRemoved ||
         state == State::TableRemovedJournalComplete;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const bool large : {false, true}) {
    for (int scenario = kInstallNew; scenario <= kExtRemove; ++scenario) cases.push_back({State::Register, scenario, large});
  }
  for (const State state : {State::WarmRegister, State::InvalidationLost, State::InterruptedFlush}) {
    for (int scenario = kInstallNew; scenario <= kExtRemove; ++scenario) cases.push_back({state, scenario});
  }
  for (const State state : {State::NoRegister, State::EmptyRegister, State::TableRemoved, State::TableRemovedJournalComplete}) {
    cases.push_back({state, kInstallNew});
  }
  cases.push_back({State::Register, kBulkImport});
  for (const bool large : {false, true}) cases.push_back({State::ShrinkingRemoval, kShrinkingRemove, large});
  return cases;
}

std::vector<FaultMode> Modes(const Scenario& scenario) {
  std::vector<FaultMode> modes = {FaultMode::Crash};
  if (PowerCutAvailable()) modes.push_back(FaultMode::PowerCut);
  for (const FaultMode mode : {FaultMode::TornWrite, FaultMode::IOError, FaultMode::DiskFull}) modes.push_back(mode);
  if (scenario.onlyModes.empty()) return modes;
  std::vector<FaultMode> chosen;
  for (const FaultMode mode : modes) {
    if (std::find(scenario.onlyModes.begin(), scenario.onlyModes.end(), mode) != scenario.onlyModes.end()) {
      chosen.push_back(mode);
    }
  }
  return chosen;
}

// The index length the table file's trailer names.
uint32_t IndexLength(const std::string& bytes) {
  if (bytes.size() < 8) return 0;
  const auto* trailer = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - 8);
  return uint32_t{trailer[0]} | uint32_t{trailer[1]} << 8 | uint32_t{trailer[2]} << 16 | uint32_t{trailer[3]} << 24;
}

// FNV-1a: a seed per point that is the same on every run.
uint64_t SeedOf(const std::string& text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : text) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  return hash != 0 ? hash : 1;
}

// The files a scenario starts from, made once per state and run.
struct Base {
  FolderFiles files;
};

enum class Found { Old, New, FieldOnly, Other };

const char* FoundName(Found found) {
  switch (found) {
    case Found::Old: return "the old register";
    case Found::New: return "the new register";
    case Found::FieldOnly: return "the old values with the new field";
    case Found::Other: return "neither the old nor the new register";
  }
  return "?";
}

class CrashPointsTest : public RegisterTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    RegisterPath() = path_;
  }

  const Scenario& TheScenario() const { return Scenarios()[GetParam().scenario]; }
  State TheState() const { return GetParam().state; }
  bool Large() const { return GetParam().large; }

  // The register of a few applications (or many), then a value of an extension field by the call,
  // which rewrites the file.
  void BuildRegister(int32_t applications) {
    ASSERT_EQ(AddApplications(path_, 0, applications), 0);
    ASSERT_EQ(SetExt("app1", "Flags", "x1"), 0);
  }

  // The operation number of the first (or the last) operation of the kind on the file, in a
  // clean run of the call.
  static int64_t OperationOf(const std::function<int32_t()>& call, faults::FileOp op, const std::string& file,
                             bool last, bool countWrites = false) {
    FaultInjector counter(FaultMode::Count, 0);
    const CallOutcome clean = RunUnderFault(counter, call, std::string());
    EXPECT_TRUE(clean.answered && clean.result == 0);
    int64_t found = 0, number = 0;
    for (const SeenOperation& seen : counter.Seen()) {
      if (!countWrites || seen.op == faults::FileOp::Write) ++number;
      if (seen.op == op && seen.path == file && (last || found == 0)) found = number;
    }
    return found;
  }

  // The change whose journal the interrupted states keep.
  static int32_t EarlierChange() { return Install("earlier", "0.9", "C:\\Apps\\Earlier"); }

  void BuildState(State state, bool large) {
    ClearFolder();
    switch (state) {
      case State::Register:
      case State::WarmRegister: BuildRegister(large ? kLargeRegisterApplications : kSmallRegisterApplications); break;
      case State::NoRegister: break;
      case State::EmptyRegister: {
        TAppRepoTable table(path_, kAppRepoTableName, kOpenModeExclusive);
        ASSERT_TRUE(table.Table().IsOpen());
        break;
      }
      case State::InvalidationLost:
      case State::TableRemovedJournalComplete: {
        // The earlier change stops just before its journal is invalidated.
        BuildRegister(kSmallRegisterApplications);
        const FolderFiles before = SaveFolder();
        const int64_t at = OperationOf(EarlierChange, faults::FileOp::Write, path_ + kJournalSuffix, true);
        ASSERT_GT(at, 0);
        RestoreFolder(before);
        FaultInjector crash(FaultMode::Crash, at);
        ASSERT_TRUE(RunUnderFault(crash, EarlierChange, std::string()).stopped);
        ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
        if (state == State::TableRemovedJournalComplete) {
          ASSERT_TRUE(DeleteFileAt(path_));
        }
        break;
      }
      case State::InterruptedFlush: {
        // The earlier change tears its write of the table's new end.
        BuildRegister(kSmallRegisterApplications);
        const FolderFiles before = SaveFolder();
        const int64_t at = OperationOf(EarlierChange, faults::FileOp::Write, path_, false, true);
        ASSERT_GT(at, 0);
        RestoreFolder(before);
        FaultInjector torn(FaultMode::TornWrite, at);
        ASSERT_TRUE(RunUnderFault(torn, EarlierChange, std::string()).stopped);
        ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
        break;
      }
      case State::TableRemoved:
        BuildRegister(kSmallRegisterApplications);
        ASSERT_TRUE(DeleteFileAt(path_));
        ASSERT_EQ(ProbeJournal(path_), JournalState::None);
        break;
      case State::ShrinkingRemoval:
        // Large enough for 0x0000A5A5 (42,405) to lie inside the file.
        BuildRegister(large ? kShrinkingRegisterApplications : kSmallRegisterApplications);
        FindShrinkingRemoval(large ? kShrinkingRegisterApplications : kSmallRegisterApplications, large ? 6 : 7);
        break;
    }
  }

  // Changes the register at random (the same changes every run) until removing one of its
  // applications shortens the file by shorter bytes, and names that one in ShrinkingPID. Which
  // removals shorten the index by how much depends on the runs of its ID lists, which a few
  // hundred mixed changes make varied enough.
  void FindShrinkingRemoval(int32_t applications, int64_t shorter) {
    std::mt19937 random(static_cast<uint32_t>(applications * 31 + shorter));
    std::vector<std::string> pids;
    for (int32_t number = 0; number < applications; ++number) pids.push_back(ApplicationPID(number));
    int32_t next = applications;
    for (int step = 0; step < 2000; ++step) {
      const auto which = static_cast<size_t>(random() % pids.size());
      switch (random() % 4) {
        case 0: ASSERT_EQ(Update(pids[which], "2." + std::to_string(step), "C:\\Apps\\Updated"), 0); break;
        case 1:
          ASSERT_EQ(Remove(pids[which]), 0);
          pids.erase(pids.begin() + static_cast<std::ptrdiff_t>(which));
          break;
        default:
          pids.push_back(ApplicationPID(next++));
          ASSERT_EQ(Install(pids.back(), "1.0", "C:\\Apps\\New", "Name=New"), 0);
      }
      if (pids.size() < 2) continue;
      const std::string& candidate = pids[random() % pids.size()];
      const FolderFiles before = SaveFolder();
      const auto size = static_cast<int64_t>(FileBytes().size());
      ASSERT_EQ(Remove(candidate), 0);
      const int64_t difference = size - static_cast<int64_t>(FileBytes().size());
      RestoreFolder(before);
      if (difference == shorter) {
        ShrinkingPID() = candidate;
        return;
      }
    }
    FAIL() << "no removal shortens the register by " << shorter << " bytes";
  }

  const Base& TheBase() {
    static std::map<std::pair<State, bool>, Base> bases;
    Base& base = bases[{TheState(), Large()}];
    static std::map<std::pair<State, bool>, std::string> shrinkingPIDs;
    if (base.files.empty() && TheState() != State::NoRegister) {
      BuildState(TheState(), Large());
      base.files = SaveFolder();
      shrinkingPIDs[{TheState(), Large()}] = ShrinkingPID();
    }
    ShrinkingPID() = shrinkingPIDs[{TheState(), Large()}];
    return base;
  }

  std::string Stash() const {
    const std::filesystem::path stash = HostFolder().parent_path() / "power-cut-stash";
    std::error_code ignored;
    std::filesystem::remove_all(stash, ignored);
    std::filesystem::create_directories(stash);
    return stash.string();
  }

  Found Judge(const std::string& oldBytes, const RegisterImage& oldImage, const std::string& newBytes,
              const RegisterImage& newImage) {
    if (!RegisterOpens(path_)) {
      ADD_FAILURE() << "the register does not open";
      return Found::Other;
    }
    // Reading a whole large register costs more than comparing its bytes.
    const std::string bytes = FileBytes();
    if (!oldBytes.empty() && bytes == oldBytes) return Found::Old;
    if (bytes == newBytes) return Found::New;
    const RegisterImage image = ReadRegister(path_);
    if (image == oldImage) return Found::Old;
    if (image == newImage) return Found::New;
    if (TheScenario().definesField && image.records == oldImage.records && image.extFields == newImage.extFields) {
      return Found::FieldOnly;
    }
    ADD_FAILURE() << "against the old register: " << Difference(oldImage, image)
                  << "; against the new: " << Difference(newImage, image);
    return Found::Other;
  }
};

TEST_P(CrashPointsTest, EveryPointLeavesTheOldOrTheNewRegister) {
  Scenario scenario = TheScenario();
  if (TheState() == State::WarmRegister) {
    // Every run reads the register first, in the same program: the call then works from the
    // index that reading kept (the reading's own operations are points as well).
    scenario.call = [call = scenario.call] {
      try {
        TAppRepoTable table(RegisterPath(), kAppRepoTableName, kReadingOpenMode);
        table.FindBy("PID", Variant("app1"));
      } catch (...) {
      }
      return call();
    };
  }
  const Base& base = TheBase();
  const auto started = std::chrono::steady_clock::now();

  // What the register holds before and after the call: read from a copy that an open recovered
  // first, so that what the state leaves beside the table cannot shape the expectation.
  RestoreFolder(base.files);
  const RegisterImage oldImage = ReadRegister(path_);
  ASSERT_TRUE(oldImage.opened) << StateName(TheState()) << ": the register does not open";
  if (HoldsNothing(TheState())) {
    EXPECT_TRUE(oldImage.records.empty()) << "the register is not empty";
  }
  FaultInjector reference(FaultMode::Count, 0);
  ASSERT_EQ(RunUnderFault(reference, scenario.call, std::string()).result, 0);
  const RegisterImage newImage = ReadRegister(path_);
  ASSERT_TRUE(newImage.opened);
  ASSERT_NE(newImage, oldImage);

  // The clean run from the state itself: the same register as from the recovered copy.
  RestoreFolder(base.files);
  const std::string oldBytes = FileBytes();
  FaultInjector counter(FaultMode::Count, 0);
  const CallOutcome clean = RunUnderFault(counter, scenario.call, std::string());
  ASSERT_TRUE(clean.answered);
  ASSERT_EQ(clean.result, 0);
  const std::string newBytes = FileBytes();
  if (GetParam().scenario == kBulkImport) {
    ASSERT_GT(newBytes.size(), oldBytes.size() + kJournalCheckedNewBytes) << "the import is no bulk one";
  }
  if (GetParam().scenario == kShrinkingRemove) {
    ASSERT_EQ(oldBytes.size() - newBytes.size(), Large() ? 6u : 7u) << "the removal shortens the register otherwise";
  }
  ASSERT_EQ(ReadRegister(path_), newImage) << Difference(newImage, ReadRegister(path_));
  const int64_t operations = counter.Operations(), writes = counter.Writes();
  const int drawnCuts = Large() ? kDrawnCutsLarge : kDrawnCutsSmall;
  const std::string pointName = std::string(StateName(TheState())) + "/" + scenario.name + (Large() ? "/large" : "");

  std::string summary;
  for (const FaultMode mode : Modes(scenario)) {
    // A power cut is played after the answer too.
    const int64_t points = mode == FaultMode::TornWrite ? writes : operations + (mode == FaultMode::PowerCut ? 1 : 0);
    // Runs per point: each power cut as a whole loss and as drawn choices; each failure alone
    // and followed by drawn power cuts.
    const bool failure = mode == FaultMode::IOError || mode == FaultMode::DiskFull;
    const int runs = mode == FaultMode::PowerCut ? 1 + drawnCuts : failure && PowerCutAvailable() ? 2 : 1;
    int64_t covered = 0, checked = 0, olds = 0, news = 0, fieldOnly = 0, neither = 0;
    for (int64_t at = 1; at <= points; ++at) {
      for (int run = 0; run < runs; ++run) {
        const uint64_t seed = run == 0 && mode == FaultMode::PowerCut
                                  ? 0
                                  : SeedOf(pointName + "/" + FaultModeName(mode) + "/" + std::to_string(at) + "/" +
                                           std::to_string(run));
        const bool cutAfter = failure && run > 0;
        SCOPED_TRACE(std::string(FaultModeName(mode)) + " at operation " + std::to_string(at) + " of " +
                     std::to_string(points) + (cutAfter ? ", then a power cut" : "") +
                     (seed != 0 && (cutAfter || mode == FaultMode::PowerCut) ? ", kept as drawn from seed " + std::to_string(seed) : ""));
        RestoreFolder(base.files);
        FaultInjector injector(mode, at);
        injector.SetPowerCutSeed(seed);
        injector.SetCutAfterCall(cutAfter);
        const CallOutcome outcome = RunUnderFault(injector, scenario.call, injector.CutsPower() ? Stash() : std::string());
        ASSERT_EQ(outcome.failure, "");
        if (!outcome.hit) continue;
        if (run == 0) ++covered;
        const Found found = Judge(oldBytes, oldImage, newBytes, newImage);
        (found == Found::Old ? olds : found == Found::New ? news : found == Found::FieldOnly ? fieldOnly : neither) += 1;
        if (outcome.answered && outcome.result == 0) {
          // An answer of 0 promises the change is on the disk.
          EXPECT_TRUE(found == Found::New) << "answered 0, then found " << FoundName(found);
        } else if (outcome.answered && (!outcome.stopped || cutAfter)) {
          // An answer of -1 promises the change was not made, nor comes back after a power cut.
          EXPECT_EQ(outcome.result, -1);
          EXPECT_TRUE(found != Found::New) << "answered " << outcome.result << ", yet the change was made";
        }
        const bool checkHere = run == 0 && (at == 1 || at == points || at == (points + 1) / 2);
        if (kCliProgram != nullptr && checkHere && checked < kChecksPerMode) {
          ++checked;
          EXPECT_EQ(RunProgram(kCliProgram, {"check", host_}), 0) << "apprepo check " << host_;
        }
      }
    }
    EXPECT_EQ(covered, points) << FaultModeName(mode) << ": the fault hit fewer points than the call has";
    summary += std::string(FaultModeName(mode)) + " " + std::to_string(covered) + "/" + std::to_string(points) +
               (runs > 1 ? " x" + std::to_string(runs) : "") + " (old " + std::to_string(olds) + ", new " +
               std::to_string(news) + (fieldOnly > 0 ? ", field only " + std::to_string(fieldOnly) : "") +
               (neither > 0 ? ", neither " + std::to_string(neither) : "") + "); ";
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[crash points] %s (%zu bytes, index %u): %lld operations, %lld writes: %s%.1f s\n", pointName.c_str(),
              oldBytes.size(), IndexLength(oldBytes), static_cast<long long>(operations),
              static_cast<long long>(writes), summary.c_str(), seconds);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(StateName(info.param.state)) + "_" + Scenarios()[info.param.scenario].name +
         ((info.param.state == State::Register && info.param.scenario != kBulkImport) ||
                  info.param.state == State::ShrinkingRemoval
              ? (info.param.large ? "_large" : "_small")
              : "");
}

INSTANTIATE_TEST_SUITE_P(Calls, CrashPointsTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace apprepo::faulttest
