// What the command line prints and reads cannot be turned against the terminal or the memory of
// the machine: values are shown with their control characters escaped, and streams are read no
// further than a table file can go.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CliText.h"
#include "ListFormat.h"
#include "TableImage.h"

namespace apprepo::cli {
namespace {

TEST(PrintableTest, ControlCharactersAreEscapedAndEverythingElseKept) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain C:\\Ed \xC3\xA9 \xE2\x9C\x93", "plain C:\\Ed \xC3\xA9 \xE2\x9C\x93"},
      {"evil\nPID: fake", "evil\\x0aPID: fake"},
      {"\x1b[31mred\r\t", "\\x1b[31mred\\x0d\\x09"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\xC2\x9B" "31m \xC2\x85 \xC2\xA0", "csi\\u009b31m \\u0085 \xC2\xA0"},  // C1 controls, then NBSP
      {"broken \xC2 \xFF end\xC2", "broken \xC2 \xFF end\xC2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
}

TEST(PrintableTest, FormattedValuesAreEscapedButTheFormatsOwnBreaksStay) {
  Application application;
  application.pid = "ed\n\x1b[2J";
  application.version = "1";
  application.ext = {{"Note", "a\rb"}};
  EXPECT_EQ(FormatApplication("${PID}\\t${ext:Note}\\n", application), "ed\\x0a\\x1b[2J\ta\\x0db\n");
}

// A temporary file holding count bytes, positioned at its start.
std::FILE* StreamOf(size_t count) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return nullptr;
  const std::string bytes(count, 'x');
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  return stream;
}

TEST(StreamReadTest, AStreamIsReadUpToTheLimitAndRefusedPastIt) {
  constexpr size_t kLimit = 100000;  // past one read's chunk
  for (const size_t count : {size_t{0}, size_t{1}, kLimit - 1, kLimit, kLimit + 1, 3 * kLimit}) {
    std::FILE* stream = StreamOf(count);
    ASSERT_NE(stream, nullptr);
    std::string bytes, error;
    const bool read = ReadStreamUpTo(stream, kLimit, bytes, error);
    std::fclose(stream);
    EXPECT_EQ(read, count <= kLimit) << count;
    if (read) {
      EXPECT_EQ(bytes.size(), count);
    } else {
      EXPECT_LE(bytes.size(), kLimit + 1) << "read on past the limit";
      EXPECT_NE(error.find("largest table file"), std::string::npos) << error;
    }
  }
}

#ifndef _WIN32
TEST(StreamReadTest, ADeviceWithoutEndIsRefused) {
  std::FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_NE(zero, nullptr);
  std::string bytes, error;
  EXPECT_FALSE(ReadStreamUpTo(zero, 1 << 20, bytes, error));
  std::fclose(zero);
}
#endif

}  // namespace
}  // namespace apprepo::cli
