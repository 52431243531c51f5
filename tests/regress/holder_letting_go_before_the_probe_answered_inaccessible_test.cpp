// A changing call whose own open met another holder used to probe the file once more to decide
// whether to wait; when the holder let go in between, the probe opened and the call answered -1 at
// once, with its budget unspent. The open's own failure must decide.
#include <gtest/gtest.h>

#include "exports/RepositoryCall.h"
#include "exports/exports_fixture.h"
#include "platform/FileFaults.h"

namespace apprepo::exports_test {
namespace {

// Takes the file without sharing just before the call's first open and lets go of it just before
// the next open of the file, whatever that open is for.
class HolderAroundFirstOpen final : public faults::Observer {
 public:
  explicit HolderAroundFirstOpen(std::string path) : path_(std::move(path)) {}

  faults::Verdict Before(const faults::Operation& operation) override {
    if (busy_ || operation.op != faults::FileOp::Open || operation.path != path_) return {};
    busy_ = true;
    ++opens_;
    if (opens_ == 1) holder_ = OpenExistingFile(path_, true, FileShare::None);
    if (opens_ == 2) holder_.Close();
    busy_ = false;
    return {};
  }

  bool HeldAtFirst() const { return opens_ >= 1; }

 private:
  std::string path_;
  FileHandle holder_;
  int opens_ = 0;
  bool busy_ = false;
};

class HolderLettingGoBeforeTheProbe : public RepositoryTest {};

TEST_F(HolderLettingGoBeforeTheProbe, OpenWaitsAndGetsThrough) {
  if (!faults::Available()) GTEST_SKIP() << "built without the file fault seam";
  ASSERT_EQ(Install("ed", "1", "p"), 0);
  HolderAroundFirstOpen observer(path_);
  CountingClock clock;
  ScopedExportGateClock scoped(clock);
  faults::SetObserver(&observer);
  std::unique_ptr<TAppRepoTable> table = RepositoryCall().OpenTable(kOpenModeExclusive);
  faults::SetObserver(nullptr);
  ASSERT_TRUE(observer.HeldAtFirst());
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(clock.waits, 1);
}

}  // namespace
}  // namespace apprepo::exports_test
