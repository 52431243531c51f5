// The library as a guest in a long-lived, threaded, forking host program (posix): waits that give
// up leave nothing behind, a forked child never keeps a lock, and nothing is written through a
// link planted beside a file.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Platform.h"
#include "platform/ScratchFolder.h"

namespace apprepo {
namespace {

using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

int CountEntries(const char* folder) {
  DIR* listing = ::opendir(folder);
  if (listing == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.';
  ::closedir(listing);
  return count;
}

// Another program's open: flock's locks belong to each open, so one in this process stands in.
bool AnotherProgramGetsItAtOnce(const std::string& path) {
  return OpenExistingFile(path, true, FileShare::None).IsOpen();
}

FileHandle OpenWaiting(const std::string& path, uint32_t milliseconds, OpenFailure* failure = nullptr) {
  ScopedSharingWait wait(milliseconds);
  return OpenExistingFile(path, true, FileShare::None, failure, SharingWait::UntilDeadline);
}

TEST(HostProcessTest, CallsThatGiveUpWaitingLeaveNoThreadsOrDescriptorsBehind) {
  ScratchFolder folder;
  const std::string path = folder.File("held.bin");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  const int threadsBefore = CountEntries("/proc/self/task"), descriptorsBefore = CountEntries("/proc/self/fd") + 1;
  ASSERT_GT(threadsBefore, 0);
  FileHandle holder = OpenExistingFile(path, true, FileShare::None);  // the one descriptor more
  ASSERT_TRUE(holder.IsOpen());

  constexpr int kRounds = 3, kCallers = 40;
  for (int round = 1; round <= kRounds; ++round) {
    std::atomic<int> gaveUp{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&] {
        OpenFailure failure = OpenFailure::None;
        gaveUp += !OpenWaiting(path, 30, &failure).IsOpen() && failure == OpenFailure::SharingViolation;
      });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(gaveUp, kCallers);
    // One helper and its duplicate stay in the system's queue for the file, whatever the rounds.
    EXPECT_LE(CountEntries("/proc/self/task"), threadsBefore + 1) << "round " << round;
    EXPECT_LE(CountEntries("/proc/self/fd"), descriptorsBefore + 1) << "round " << round;
  }

  // Let go, the file is free for the next caller, and the helper goes too.
  holder.Close();
  EXPECT_TRUE(OpenWaiting(path, 5000).IsOpen());
  for (int i = 0; i < 500 && CountEntries("/proc/self/task") > threadsBefore; ++i) SleepMilliseconds(10);
  EXPECT_EQ(CountEntries("/proc/self/task"), threadsBefore);
  EXPECT_EQ(CountEntries("/proc/self/fd"), descriptorsBefore - 1);
}

// Callers queued behind one helper are all served once the holder lets go, each in turn.
TEST(HostProcessTest, WaitersOfOneFileAreAllServedWhenTheHolderLetsGo) {
  ScratchFolder folder;
  const std::string path = folder.File("held.bin");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  FileHandle holder = OpenExistingFile(path, true, FileShare::None);
  std::atomic<int> served{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      FileHandle file = OpenWaiting(path, 20000);
      served += file.IsOpen();
      SleepMilliseconds(2);
    });
  }
  SleepMilliseconds(100);
  holder.Close();
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(served, 16);
}

// A child forked without exec that outlives the call, as a shell or a service's worker does.
class ForkedChild {
 public:
  // Comes back once the child runs its own code, the fork's handlers done.
  ForkedChild() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const char byte = 'r';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();  // killed by the parent
    }
    char byte = 0;
    if (pid_ > 0 && ::read(ready[0], &byte, 1) != 1) pid_ = -1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~ForkedChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(HostProcessTest, AChildForkedWhileAFileIsHeldDoesNotKeepItsLock) {
  ScratchFolder folder;
  const std::string path = folder.File("held.bin");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  FileHandle held = OpenExistingFile(path, true, FileShare::None);
  ASSERT_TRUE(held.IsOpen());
  ForkedChild child;
  ASSERT_TRUE(child.Started());
  EXPECT_FALSE(AnotherProgramGetsItAtOnce(path));
  held.Close();
  EXPECT_TRUE(AnotherProgramGetsItAtOnce(path)) << "the child kept the lock";
}

TEST(HostProcessTest, AChildForkedDuringAWaitDoesNotKeepTheLockTheWaitGets) {
  ScratchFolder folder;
  const std::string path = folder.File("held.bin");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  FileHandle holder = OpenExistingFile(path, true, FileShare::None);
  std::atomic<bool> got{false}, answered{false}, letGo{false};
  std::thread waiter([&] {
    FileHandle file = OpenWaiting(path, 5000);
    got = file.IsOpen();
    answered = true;
    while (!letGo) SleepMilliseconds(5);
  });
  SleepMilliseconds(100);  // the waiter and its helper wait in the system's queue
  ForkedChild child;
  holder.Close();
  while (!answered) SleepMilliseconds(5);
  letGo = true;
  waiter.join();
  ASSERT_TRUE(child.Started());
  EXPECT_TRUE(got);
  EXPECT_TRUE(AnotherProgramGetsItAtOnce(path)) << "the child kept the lock";
}

// A name planted where a file beside the register is made: a symbolic link to a file of someone
// else's, a dangling one, a second name of such a file.
struct PlantedCase {
  const char* name;
  bool hardLink;
  bool dangling;
};

class PlantedLinkTest : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedLinkTest, WritingMakesAFileOfItsOwnAndLeavesTheTargetAlone) {
  const PlantedCase& test = GetParam();
  ScratchFolder folder;
  const std::string victim = folder.File("victim"), path = folder.File("table.~jrn");
  if (!test.dangling) {
    ASSERT_TRUE(WriteWholeFile(victim, "precious"));
  }
  const int made = test.hardLink ? ::link(victim.c_str(), path.c_str()) : ::symlink(victim.c_str(), path.c_str());
  ASSERT_EQ(made, 0);

  if (!test.hardLink) {
    // Reopened for writing, as a journal left from an earlier change is, a link leads nowhere.
    EXPECT_FALSE(OpenExistingFile(path, true, FileShare::ReadWrite).IsOpen());
    EXPECT_EQ(OpenExistingFile(path, false, FileShare::ReadWrite).IsOpen(), !test.dangling)
        << "reading follows links, for the tools";
  }
  {
    FileHandle created = CreateNewFile(path);
    ASSERT_TRUE(created.IsOpen());
    created.Write("journal", 7);
  }
  EXPECT_EQ(ReadWholeFile(victim), test.dangling ? "<missing>" : "precious");
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_nlink, 1u);
  EXPECT_EQ(ReadWholeFile(path), "journal");

  // An exclusive create never follows a link either: it finds the name taken.
  const std::string exclusive = folder.File("table.~new");
  ASSERT_EQ(::symlink(victim.c_str(), exclusive.c_str()), 0);
  OpenFailure failure = OpenFailure::None;
  EXPECT_FALSE(CreateExclusiveFile(exclusive, FileShare::None, &failure).IsOpen());
  EXPECT_EQ(failure, OpenFailure::Exists);
  EXPECT_EQ(ReadWholeFile(victim), test.dangling ? "<missing>" : "precious");
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedLinkTest,
                         ::testing::Values(PlantedCase{"SymbolicLink", false, false},
                                           PlantedCase{"DanglingLink", false, true},
                                           PlantedCase{"HardLink", true, false}),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

TEST(HostProcessTest, FoldersAreMadeReadableByAllAndWritableByTheOwnerWhateverTheUmask) {
  ScratchFolder folder;
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    const std::string top = folder.File("mask" + std::to_string(mask)), inner = top + "/a/b";
    const mode_t previous = ::umask(mask);
    const bool made = CreateFolders(inner);
    ::umask(previous);
    ASSERT_TRUE(made);
    for (const std::string& each : {top, top + "/a", inner}) {
      struct stat status {};
      ASSERT_EQ(::stat(each.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0755u) << each << " under umask " << std::oct << mask;
    }
  }
}

}  // namespace
}  // namespace apprepo

#endif  // _WIN32
