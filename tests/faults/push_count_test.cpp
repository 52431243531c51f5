// A changing call that answers 0 has its change on the disk: its journal is pushed before the
// table file is touched, and after its last write to the table file it pushes the file (after a
// rename onto it, the folder), before it answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "FaultRun.h"
#include "RegisterFixture.h"
#include "bigtable/Journal.h"

namespace apprepo::faulttest {
namespace {

using namespace exports_test;
using faults::FileOp;

struct PushCase {
  const char* name;
  std::function<int32_t()> call;
};

class PushCountTest : public RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    for (const char* pid : {"app0", "app1", "app2"}) ASSERT_EQ(Install(pid, "1", "C:\\Apps"), 0);
    ASSERT_EQ(SetExt("app1", "Flags", "x"), 0);
  }
};

TEST_F(PushCountTest, EveryChangingCallPushesItsJournalThenItsTableBeforeItAnswers) {
  const PushCase cases[] = {
      {"install of a new PID", [] { return Install("app9", "1", "C:\\Apps\\Nine"); }},
      {"install of a registered PID", [] { return Install("app0", "2", "C:\\Apps\\Zero"); }},
      {"update", [] { return Update("app2", "3", "C:\\Apps\\Two"); }},
      {"removal", [] { return Remove("app0"); }},
      {"extension value on an existing field", [] { return SetExt("app2", "Flags", "y"); }},
      {"extension value on a new field", [] { return SetExt("app2", "Channel", "beta"); }},
      {"extension removal", [] { return ClearExt("app1", "Flags"); }},
  };
  for (const PushCase& pushCase : cases) {
    SCOPED_TRACE(pushCase.name);
    FaultInjector counter(FaultMode::Count, 0);
    const CallOutcome outcome = RunUnderFault(counter, pushCase.call, std::string());
    ASSERT_TRUE(outcome.answered);
    ASSERT_EQ(outcome.result, 0);
    // What the last change of the table file still waits for: a push of the file or of its folder;
    // and whether the table was touched while the journal's record was not yet pushed.
    bool changed = false, fileUnpushed = false, nameUnpushed = false, journalUnpushed = false, journalled = false;
    bool touchedBeforeJournal = false;
    int pushes = 0, journalPushes = 0;
    for (const SeenOperation& seen : counter.Seen()) {
      const bool table = seen.path == path_, journal = seen.path == path_ + kJournalSuffix;
      if (seen.op == FileOp::Push) ++pushes;
      if (journal && seen.op == FileOp::Write) journalled = journalUnpushed = true;
      if (journal && seen.op == FileOp::Push) {
        ++journalPushes;
        journalUnpushed = false;
      }
      if (table && (seen.op == FileOp::Write || seen.op == FileOp::Truncate)) {
        if (journalUnpushed || !journalled) touchedBeforeJournal = true;
        changed = fileUnpushed = true;
      }
      if (seen.op == FileOp::Rename && seen.target == path_) changed = nameUnpushed = true;
      if (table && seen.op == FileOp::Push) fileUnpushed = false;
      if (seen.op == FileOp::FolderPush) nameUnpushed = false;
    }
    EXPECT_TRUE(changed) << "the call did not change the table file";
    EXPECT_FALSE(touchedBeforeJournal) << "the table file was changed before its journal was pushed";
    EXPECT_FALSE(fileUnpushed) << "answered 0 before the table file was pushed to the disk";
    EXPECT_FALSE(nameUnpushed) << "answered 0 before the folder of the replaced table file was pushed";
    std::printf("[pushes] %s: %d pushes of files (%d of the journal) in %lld operations\n", pushCase.name, pushes,
                journalPushes, static_cast<long long>(counter.Operations()));
  }
}

}  // namespace
}  // namespace apprepo::faulttest
