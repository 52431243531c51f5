// Every crash point of every changing call: the call runs once cleanly to count its file
// operations, then once per operation with the fault there, in each mode. After each fault the
// register is opened (recovery runs) and must hold exactly what it held before the call or what
// the clean run left; a power cut after an answer of 0 must leave the new register, and a failed
// operation that made the call answer -1 must leave the old one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FaultRun.h"
#include "RegisterFixture.h"
#include "RegisterImage.h"
#include "apprepo/AppRepoTable.h"

namespace apprepo::faulttest {
namespace {

using namespace exports_test;

#if defined(APPREPO_CLI)
constexpr const char* kCliProgram = APPREPO_CLI;
#else
constexpr const char* kCliProgram = nullptr;
#endif

// An index of some 140 KiB (about 3.2 bytes per application): the flush writes it in three chunks
// of its 64 KiB writer.
constexpr int32_t kLargeRegisterApplications = 45000;
constexpr int32_t kSmallRegisterApplications = 5;
// `apprepo check` runs on this many recovered registers per scenario and mode.
constexpr int kChecksPerMode = 3;

struct Scenario {
  const char* name;
  std::function<int32_t()> call;
  // The call defines a field before it sets a value: a fault between the two may leave the field
  // defined and every value as before.
  bool definesField = false;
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
  };
  return scenarios;
}

std::vector<FaultMode> Modes() {
  std::vector<FaultMode> modes = {FaultMode::Crash};
  if (PowerCutAvailable()) modes.push_back(FaultMode::PowerCut);
  for (const FaultMode mode : {FaultMode::TornWrite, FaultMode::IOError, FaultMode::DiskFull}) modes.push_back(mode);
  return modes;
}

std::string ApplicationPID(int32_t number) { return "app" + std::to_string(number); }

// The index length the table file's trailer names.
uint32_t IndexLength(const std::string& bytes) {
  if (bytes.size() < 8) return 0;
  const auto* trailer = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - 8);
  return uint32_t{trailer[0]} | uint32_t{trailer[1]} << 8 | uint32_t{trailer[2]} << 16 | uint32_t{trailer[3]} << 24;
}

// The register every scenario starts from, made once per size and run.
struct Base {
  FolderFiles files;
  RegisterImage image;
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

class CrashPointsTest : public RegisterTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
 protected:
  const Scenario& TheScenario() const { return Scenarios()[std::get<0>(GetParam())]; }
  bool Large() const { return std::get<1>(GetParam()); }

  // Builds the register in the folder: the applications in one table object (a call per
  // application would rewrite the index each time), then a value of an extension field by the
  // call, which rewrites the file.
  void BuildBase(int32_t applications) {
    {
      TAppRepoTable table(path_, kAppRepoTableName, kOpenModeExclusive);
      ASSERT_TRUE(table.Table().IsOpen());
      for (int32_t number = 0; number < applications; ++number) {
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
    }
    ASSERT_EQ(SetExt("app1", "Flags", "x1"), 0);
  }

  const Base& TheBase() {
    static Base bases[2];
    Base& base = bases[Large() ? 1 : 0];
    if (base.files.empty()) {
      BuildBase(Large() ? kLargeRegisterApplications : kSmallRegisterApplications);
      base.files = SaveFolder();
      base.image = ReadRegister(path_);
    }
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
    if (bytes == oldBytes) return Found::Old;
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
  const Scenario& scenario = TheScenario();
  const Base& base = TheBase();
  ASSERT_TRUE(base.image.opened);
  const auto started = std::chrono::steady_clock::now();

  // The clean run: the new register and the number of operations the call does.
  RestoreFolder(base.files);
  const std::string oldBytes = FileBytes();
  FaultInjector counter(FaultMode::Count, 0);
  const CallOutcome clean = RunUnderFault(counter, scenario.call, std::string());
  ASSERT_TRUE(clean.answered);
  ASSERT_EQ(clean.result, 0);
  const std::string newBytes = FileBytes();
  const RegisterImage newImage = ReadRegister(path_);
  ASSERT_TRUE(newImage.opened);
  ASSERT_NE(newImage, base.image);
  const int64_t operations = counter.Operations(), writes = counter.Writes();

  std::string summary;
  for (const FaultMode mode : Modes()) {
    // A power cut is played after the answer too.
    const int64_t points = mode == FaultMode::TornWrite ? writes : operations + (mode == FaultMode::PowerCut ? 1 : 0);
    int64_t covered = 0, checked = 0, olds = 0, news = 0, fieldOnly = 0, neither = 0;
    for (int64_t at = 1; at <= points; ++at) {
      SCOPED_TRACE(std::string(FaultModeName(mode)) + " at operation " + std::to_string(at) + " of " +
                   std::to_string(points));
      RestoreFolder(base.files);
      FaultInjector injector(mode, at);
      const CallOutcome outcome =
          RunUnderFault(injector, scenario.call, mode == FaultMode::PowerCut ? Stash() : std::string());
      ASSERT_EQ(outcome.failure, "");
      if (!outcome.hit) continue;
      ++covered;
      const Found found = Judge(oldBytes, base.image, newBytes, newImage);
      (found == Found::Old ? olds : found == Found::New ? news : found == Found::FieldOnly ? fieldOnly : neither) += 1;
      if (outcome.answered && outcome.result == 0) {
        // An answer of 0 promises the change is on the disk.
        EXPECT_TRUE(found == Found::New) << "answered 0, then found " << FoundName(found);
      } else if (outcome.answered && !outcome.stopped) {
        EXPECT_EQ(outcome.result, -1);
        EXPECT_TRUE(found != Found::New) << "answered " << outcome.result << ", yet the change was made";
      }
      const bool checkHere = at == 1 || at == points || at == (points + 1) / 2;
      if (kCliProgram != nullptr && checkHere && checked < kChecksPerMode) {
        ++checked;
        EXPECT_EQ(RunProgram(kCliProgram, {"check", host_}), 0) << "apprepo check " << host_;
      }
    }
    EXPECT_EQ(covered, points) << FaultModeName(mode) << ": the fault hit fewer points than the call has";
    summary += std::string(FaultModeName(mode)) + " " + std::to_string(covered) + "/" + std::to_string(points) +
               " (old " + std::to_string(olds) + ", new " + std::to_string(news) +
               (fieldOnly > 0 ? ", field only " + std::to_string(fieldOnly) : "") +
               (neither > 0 ? ", neither " + std::to_string(neither) : "") + "); ";
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[crash points] %s, %s register (%zu bytes, index %u): %lld operations, %lld writes: %s%.1f s\n",
              scenario.name, Large() ? "large" : "small", oldBytes.size(), IndexLength(oldBytes),
              static_cast<long long>(operations), static_cast<long long>(writes), summary.c_str(), seconds);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
  return std::string(Scenarios()[std::get<0>(info.param)].name) + (std::get<1>(info.param) ? "_large" : "_small");
}

INSTANTIATE_TEST_SUITE_P(Calls, CrashPointsTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(Scenarios().size())),
                                            ::testing::Bool()),
                         CaseName);

}  // namespace
}  // namespace apprepo::faulttest
