// export wrote FILE.~part and renamed it over FILE whatever FILE was: a symbolic link became a
// regular file, a FIFO or a device node (as root, /dev/full) was replaced, and the new file took
// the default mode instead of the replaced one's. Also on Windows a device (NUL) made the export
// fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "DocumentFile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace apprepo::cli {
namespace {

namespace fs = std::filesystem;

// Checks what WriteDocument leaves behind when its target is a link, an existing file, a FIFO or a
// device. The fixture gives each test an empty folder; a test prepares the target there, or names
// a system device, writes the document and then inspects the target's type, content or mode.
// Windows builds only the device test, which is why the helpers are marked as possibly unused.
constexpr const char* kDocument = "{\"format\": \"VNAppRepo register\"}\n";

// On a FIFO this blocks until a writer opens it and then reads until the writer closes; the FIFO
// test relies on that.
[[maybe_unused]] std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ExportTargetTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              (std::string("apprepo-export-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder name is the same on every run, so remains of an interrupted run must go first or
    // they would upset the entry count.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  [[maybe_unused]] bool Write(const fs::path& target, std::string& reason) { return WriteDocument(target.string(), kDocument, reason); }
  // Nothing but the named entries is left in the folder (no part file).
  [[maybe_unused]] void ExpectOnly(std::initializer_list<const char*> names) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      ++count;
      EXPECT_EQ(entry.path().string().find(".~part"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(count, names.size());
  }

  fs::path folder_;
};

#ifdef _WIN32
TEST_F(ExportTargetTest, DeviceIsWrittenInto) {
  std::string reason;
  EXPECT_TRUE(WriteDocument("NUL", kDocument, reason)) << reason;
}
#else
TEST_F(ExportTargetTest, LinkIsFollowedAndItsTargetReplaced) {
  const fs::path target = folder_ / "target.json", link = folder_ / "link.json";
  std::ofstream(target) << "old";
  // The link's text is relative, so it must be resolved against the link's own folder, not the
  // working directory.
  fs::create_symlink("target.json", link);
  std::string reason;
  ASSERT_TRUE(Write(link, reason)) << reason;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(target), kDocument);
  ExpectOnly({"target.json", "link.json"});
}

// The link exists but its target does not, so a check that follows links would report nothing
// there; the write must still create made.json and keep the link.
TEST_F(ExportTargetTest, DanglingLinkGetsItsTargetMade) {
  const fs::path link = folder_ / "link.json";
  fs::create_symlink("made.json", link);
  std::string reason;
  ASSERT_TRUE(Write(link, reason)) << reason;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(folder_ / "made.json"), kDocument);
}

TEST_F(ExportTargetTest, ReplacedFileKeepsItsMode) {
  const fs::path target = folder_ / "private.json";
  std::ofstream(target) << "old";
  // A mode set by chmod is not reduced by the umask. Under the common umask 022 a new file would
  // get 0644, so a mode that was not carried over shows up.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  std::string reason;
  ASSERT_TRUE(Write(target, reason)) << reason;
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  // The mask drops the file type bits, leaving the permissions and the set-ID and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Read(target), kDocument);
}

TEST_F(ExportTargetTest, FifoIsWrittenIntoAndStays) {
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing normally waits for a reader, so reading has to happen on another
  // thread or the write would hang.
  std::thread reader([&] { received = Read(fifo); });
  std::string reason;
  const bool written = Write(fifo, reason);
  // Join before any ASSERT: a failed one returns from the test, and destroying a thread still
  // joinable ends the process. It also makes received complete before it is compared.
  reader.join();
  ASSERT_TRUE(written) << reason;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(received, kDocument);
  ExpectOnly({"fifo"});
}

TEST_F(ExportTargetTest, DeviceIsWrittenIntoNeverReplaced) {
  std::string reason;
  EXPECT_TRUE(WriteDocument("/dev/null", kDocument, reason)) << reason;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // /dev/full accepts being opened but fails writes as if the disk were full. With buffering, such
  // an error may surface only at the flush or close, and it must still be reported with the path.
  EXPECT_FALSE(WriteDocument("/dev/full", kDocument, reason));
  EXPECT_NE(reason.find("/dev/full"), std::string::npos) << reason;
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  // The device lies outside the fixture's folder, so ExpectOnly cannot see a part file beside it.
  EXPECT_FALSE(fs::exists("/dev/full.~part"));
}
#endif

}  // namespace
}  // namespace apprepo::cli
