// The sharing rules between two opens of one file. On posix both opens may be in one process:
// the emulation's locks belong to each open, like Windows' sharing.
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/ScratchFolder.h"

namespace apprepo {
namespace {

using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

// Checks which pairs of opens of one file can coexist and what a refused open reports. One
// parameterized test keeps a first handle open while it tries a second, driven by a table of
// cases. Further tests create a file over a held one, reopen a file just created, and try missing
// paths and a folder. Handle lifetimes carry the logic throughout: a sharing rule lasts as long as
// the handle that set it.
struct Open {
  bool readWrite;
  FileShare share;
};

// The opens the library makes: the access gate's test, a reading call's table and a writing call's.
constexpr Open kGate{false, FileShare::ReadWrite};
// Opens with write access although it serves a reading call, so two of these coexist only because
// each one's sharing admits the other's writing.
constexpr Open kReader{true, FileShare::ReadWrite};
// Sharing nothing works in both directions: it keeps later opens out, and is itself refused while
// another handle is open.
constexpr Open kWriter{true, FileShare::None};

struct SharingCase {
  const char* name;
  Open first;
  Open second;
  // Also selects the failure the test expects: None when true, SharingViolation when false.
  bool secondOpens;
};

class SharingTest : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharingTest, TheSecondOpenFollowsTheFirstOnesSharing) {
  const SharingCase& test = GetParam();
  ScratchFolder folder;
  const std::string path = folder.File("shared.bin");
  // The helper's handle closes when it returns; were it still open, the first open below would be
  // refused.
  ASSERT_TRUE(WriteWholeFile(path, "content"));

  FileHandle first = OpenExistingFile(path, test.first.readWrite, test.first.share);
  ASSERT_TRUE(first.IsOpen());
  // Starts at a value no case expects, so a successful open must itself store None to pass.
  OpenFailure failure = OpenFailure::Other;
  FileHandle second = OpenExistingFile(path, test.second.readWrite, test.second.share, &failure);
  EXPECT_EQ(second.IsOpen(), test.secondOpens);
  EXPECT_EQ(failure, test.secondOpens ? OpenFailure::None : OpenFailure::SharingViolation);

  // Once the first open is gone nothing stands in the way.
  first.Close();
  // In the admitting cases the second handle is open as well, so both must go before the file is
  // free.
  second.Close();
  FileHandle third = OpenExistingFile(path, test.second.readWrite, test.second.share);
  EXPECT_TRUE(third.IsOpen());
}

// The refusals cover both orders. A kReader held first would admit a writer by its own sharing,
// yet kWriter fails because it cannot tolerate the handle already there. The lambda turns each
// case's name into part of the test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Opens, SharingTest,
    ::testing::Values(SharingCase{"WriterExcludesGate", kWriter, kGate, false},
                      SharingCase{"WriterExcludesReader", kWriter, kReader, false},
                      SharingCase{"WriterExcludesWriter", kWriter, kWriter, false},
                      SharingCase{"ReaderExcludesWriter", kReader, kWriter, false},
                      SharingCase{"GateExcludesWriter", kGate, kWriter, false},
                      SharingCase{"ReaderAdmitsGate", kReader, kGate, true},
                      SharingCase{"ReaderAdmitsReader", kReader, kReader, true},
                      SharingCase{"GateAdmitsReader", kGate, kReader, true}),
    [](const ::testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.name); });

TEST(SharingRulesTest, CreatingAFileThatIsOpenFailsAndKeepsItsContent) {
  ScratchFolder folder;
  const std::string path = folder.File("held.bin");
  ASSERT_TRUE(WriteWholeFile(path, "precious"));
  // Each holder closes at the end of its round, which lets the next one, and the final read, open
  // the file.
  for (const Open& holder : {kGate, kReader, kWriter}) {
    FileHandle held = OpenExistingFile(path, holder.readWrite, holder.share);
    ASSERT_TRUE(held.IsOpen());
    OpenFailure failure = OpenFailure::None;
    std::string reason;
    FileHandle created = CreateNewFile(path, &failure, &reason);
    EXPECT_FALSE(created.IsOpen());
    EXPECT_EQ(failure, OpenFailure::SharingViolation);
    EXPECT_FALSE(reason.empty());
    // "precious" is 8 bytes; a creation that truncated before it checked the sharing would leave
    // 0.
    EXPECT_EQ(held.Size(), 8) << "the holder's file was cut";
  }
  EXPECT_EQ(ReadWholeFile(path), "precious");
}

TEST(SharingRulesTest, ACreatedFileIsHeldWithoutSharing) {
  ScratchFolder folder;
  const std::string path = folder.File("new.bin");
  FileHandle created = CreateNewFile(path);
  ASSERT_TRUE(created.IsOpen());
  OpenFailure failure = OpenFailure::None;
  // The most modest request, read-only and sharing everything, is still refused, so the refusal
  // comes from the creating handle.
  EXPECT_FALSE(OpenExistingFile(path, false, FileShare::ReadWrite, &failure).IsOpen());
  EXPECT_EQ(failure, OpenFailure::SharingViolation);
}

TEST(SharingRulesTest, MissingFilesAndFoldersAreNotFound) {
  ScratchFolder folder;
  // A missing file in an existing folder and a missing folder on the way must both report
  // NotFound.
  for (const std::string& path : {folder.File("missing.bin"), folder.File("no-folder/missing.bin")}) {
    OpenFailure failure = OpenFailure::None;
    EXPECT_FALSE(OpenExistingFile(path, true, FileShare::None, &failure).IsOpen()) << path;
    EXPECT_EQ(failure, OpenFailure::NotFound) << path;
  }
  OpenFailure failure = OpenFailure::None;
  std::string reason;
  EXPECT_FALSE(CreateNewFile(folder.File("no-folder/new.bin"), &failure, &reason).IsOpen());
  EXPECT_EQ(failure, OpenFailure::NotFound);
  EXPECT_FALSE(reason.empty());
}

TEST(SharingRulesTest, AFolderDoesNotOpenAsAFile) {
  ScratchFolder folder;
  OpenFailure failure = OpenFailure::None;
  EXPECT_FALSE(OpenExistingFile(folder.Path(), false, FileShare::ReadWrite, &failure).IsOpen());
  // Only the fact of a failure is required here, not its kind.
  EXPECT_NE(failure, OpenFailure::None);
  EXPECT_FALSE(CreateNewFile(folder.Path()).IsOpen());
}

}  // namespace
}  // namespace apprepo
