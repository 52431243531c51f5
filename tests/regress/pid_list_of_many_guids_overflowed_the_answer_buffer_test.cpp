// Some 27,000 GUID-shaped PIDs made the PID list longer than apprepo's answer buffer of 2^20
// characters, and the list call, which takes no size, wrote past it. The sized call answers how
// much room the list needs and writes nothing until it has it.
#include <cstdio>
#include <string>
#include <vector>

#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryCall.h"
#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

using ManyGUIDsTest = RepositoryTest;

constexpr int kApplications = 100000;
constexpr int32_t kOldAnswerBuffer = (1 << 20) + 1;

std::string GUID(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012d}", static_cast<unsigned>(n), n);
  return text;
}

TEST_F(ManyGUIDsTest, ListOfAHundredThousandGUIDsIsAnsweredWhole) {
  std::string expected;
  {
    // One change of the engine: 100,000 calls of the library would take minutes under Wine.
    TAppRepoTable table(path_, kAppRepoTableName, kOpenModeExclusive);
    for (int n = 0; n < kApplications; ++n) {
      table.NewRecord();
      table.SetPID(GUID(n));
      table.Post();
    }
    table.Flush(true);
  }
  // The most recently registered first.
  for (int n = kApplications - 1; n >= 0; --n) expected += GUID(n) + ";";
  const int32_t needed = static_cast<int32_t>(expected.size() + 1);
  ASSERT_GT(needed, kOldAnswerBuffer);

  std::vector<WCHAR> buffer(static_cast<size_t>(kOldAnswerBuffer) + 8, WCHAR{'#'});
  buffer[0] = 0;
  int32_t asked = 0;
  EXPECT_EQ(GetAppRepoPIDListEx(buffer.data(), kOldAnswerBuffer, &asked), VNAPPREPO_RESULT_MORE_DATA);
  EXPECT_EQ(asked, needed);
  EXPECT_EQ(buffer[0], WCHAR{0});
  EXPECT_EQ(buffer[static_cast<size_t>(kOldAnswerBuffer)], WCHAR{'#'});

  buffer.assign(static_cast<size_t>(asked), WCHAR{'#'});
  ASSERT_EQ(GetAppRepoPIDListEx(buffer.data(), asked, &asked), VNAPPREPO_RESULT_OK);
  EXPECT_EQ(Utf8(buffer.data()), expected);
}

}  // namespace
}  // namespace apprepo::exports_test
