// Read-only views of a file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "platform/ScratchFolder.h"

namespace apprepo {
namespace {

using testing::ScratchFolder;
using testing::WriteWholeFile;

const std::string kBytes = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes

class MappedViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.File("mapped.bin");
    ASSERT_TRUE(WriteWholeFile(path_, kBytes));
    file_ = OpenExistingFile(path_, true, FileShare::None);
    ASSERT_TRUE(file_.IsOpen());
  }

  ScratchFolder folder_;
  std::string path_;
  FileHandle file_;
};

TEST_F(MappedViewTest, AViewShowsTheFilesBytes) {
  MappedView view;
  ASSERT_EQ(view.Map(file_, kBytes.size()), MapResult::Mapped);
  ASSERT_NE(view.Data(), nullptr);
  EXPECT_EQ(view.Size(), kBytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), kBytes.size()), kBytes);

  ASSERT_EQ(view.Map(file_, 10), MapResult::Mapped) << "mapping again replaces the view";
  EXPECT_EQ(view.Size(), 10u);
  EXPECT_EQ(std::memcmp(view.Data(), "0123456789", 10), 0);

  view.Release();
  EXPECT_EQ(view.Data(), nullptr);
  EXPECT_EQ(view.Size(), 0u);
  view.Release();
}

TEST_F(MappedViewTest, AViewSurvivesClosingTheFileAndMoving) {
  MappedView view;
  ASSERT_EQ(view.Map(file_, kBytes.size()), MapResult::Mapped);
  file_.Close();
  MappedView moved(std::move(view));
  EXPECT_EQ(view.Data(), nullptr);
  MappedView assigned;
  assigned = std::move(moved);
  EXPECT_EQ(moved.Data(), nullptr);
  ASSERT_EQ(assigned.Size(), kBytes.size());
  EXPECT_EQ(assigned.Data()[31], 'v');
}

TEST_F(MappedViewTest, AViewLongerThanTheFileIsRefused) {
  MappedView view;
  EXPECT_NE(view.Map(file_, kBytes.size() + 1), MapResult::Mapped);
  EXPECT_EQ(view.Data(), nullptr);
  EXPECT_EQ(view.Size(), 0u);
}

TEST_F(MappedViewTest, AClosedFileHasNoMapping) {
  MappedView view;
  EXPECT_EQ(view.Map(FileHandle(), 1), MapResult::NoMappingObject);
  EXPECT_EQ(view.Data(), nullptr);
}

TEST_F(MappedViewTest, AnEmptyViewIsMisuse) {
  MappedView view;
  EXPECT_THROW(view.Map(file_, 0), EAssertionFailed);
}

// A view the process keeps for the next call on the file: it must hold no lock of the call that
// made it, and show the file as it is now, whoever wrote it since.
TEST_F(MappedViewTest, AViewKeptAfterItsCallHoldsNoLockAndShowsTheFileAsItIsNow) {
  {
    MappedView view;
    ASSERT_EQ(view.Map(file_, kBytes.size()), MapResult::Mapped);
  }
  file_.Close();
  // The file's lock went with its handle: another opening without sharing gets it.
  FileHandle again = OpenExistingFile(path_, true, FileShare::None);
  ASSERT_TRUE(again.IsOpen());
  const std::string changed = "ABCDEFGHIJ" + kBytes.substr(10);
  again.Write(changed.data(), 10);
  MappedView view;
  ASSERT_EQ(view.Map(again, kBytes.size()), MapResult::Mapped);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), kBytes.size()), changed);
  // Replaced by another file of the same size under the name: that file's bytes.
  view.Release();
  again.Close();
  const std::string other(kBytes.size(), 'x');
  ASSERT_TRUE(WriteWholeFile(path_ + ".other", other));
  ASSERT_TRUE(RenameFile(path_ + ".other", path_, true));
  FileHandle replaced = OpenExistingFile(path_, false, FileShare::ReadWrite);
  ASSERT_TRUE(replaced.IsOpen());
  ASSERT_EQ(view.Map(replaced, kBytes.size()), MapResult::Mapped);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), kBytes.size()), other);
  view.Release();
  DropKeptViews();
}

// On posix a view reads each part of the file when it is first asked for, and reads a part whose
// neighbours it already holds without reading those again: bytes a caller was given never change
// under it, while parts not asked for yet show the file as it is when they are.
TEST_F(MappedViewTest, BytesGivenOutStayAsTheyWereWhileTheRestIsReadWhenAskedFor) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows maps the file: a view shows every write at once";
#endif
  const std::string path = path_ + ".pieces";
  const size_t size = 1000000;
  ASSERT_TRUE(WriteWholeFile(path, std::string(size, 'a')));
  FileHandle file = OpenExistingFile(path, false, FileShare::ReadWrite);
  ASSERT_TRUE(file.IsOpen());
  MappedView view;
  ASSERT_EQ(view.Map(file, size), MapResult::Mapped);
  // Enough scattered requests that the view takes its caller for one that reads much of the file.
  std::vector<size_t> asked;
  for (size_t offset = 5000; offset < 500000; offset += 8192) asked.push_back(offset);
  for (size_t offset : asked) ASSERT_EQ(view.Bytes(offset, 10)[0], 'a');
  {
    // Another writer, in place, as a restore by copy writes.
    FileHandle writer = OpenExistingFile(path, true, FileShare::ReadWrite);
    ASSERT_TRUE(writer.IsOpen());
    const std::string b(size, 'b');
    writer.Write(b.data(), b.size());
  }

  const auto text = [&](size_t offset, size_t length) {
    const uint8_t* bytes = view.Bytes(offset, length);
    return bytes == nullptr ? std::string("(none)") : std::string(reinterpret_cast<const char*>(bytes), length);
  };
  // Across what was read and what was not, in one request.
  const std::string whole = text(0, size);
  for (size_t offset : asked) EXPECT_EQ(whole.substr(offset, 10), std::string(10, 'a')) << offset;
  for (size_t offset : {size_t{700000}, size - 10}) {
    EXPECT_EQ(whole.substr(offset, 10), std::string(10, 'b')) << offset;
  }
  EXPECT_EQ(whole.find('\0'), std::string::npos) << "every part was read, none left empty";
}

// Another program cutting the file under a view (as cp does before it writes) never faults the
// reader: what is gone reads as zeros. Windows refuses to cut a mapped file.
TEST_F(MappedViewTest, AFileCutUnderAViewReadsAsZerosPastItsNewEnd) {
  const std::string large(300000, 'L');
  ASSERT_TRUE(WriteWholeFile(path_ + ".large", large));
  FileHandle file = OpenExistingFile(path_ + ".large", false, FileShare::ReadWrite);
  ASSERT_TRUE(file.IsOpen());
  MappedView view;
  ASSERT_EQ(view.Map(file, large.size()), MapResult::Mapped);
  ASSERT_EQ(view.Bytes(0, 4)[0], 'L');
  FileHandle cutter = OpenExistingFile(path_ + ".large", true, FileShare::ReadWrite);
  ASSERT_TRUE(cutter.IsOpen());
  bool cut = false;
  try {
    ASSERT_EQ(cutter.Seek(100, kSeekBegin), 100);
    cutter.Truncate();
    cut = true;
  } catch (const EOSError&) {
  }
  if (!cut) GTEST_SKIP() << "this system refuses to cut a mapped file";
  const uint8_t* end = view.Bytes(large.size() - 10, 10);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(end), 10), std::string(10, '\0'));
  EXPECT_EQ(view.Bytes(large.size() - 10, 11), nullptr) << "past the view";
}

}  // namespace
}  // namespace apprepo
