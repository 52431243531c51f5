// The sized calls: an answer that fits is the one the call without a size gives; one that does not
// answers 234 with the room it needs and writes nothing; null buffers ask for the sizes alone.
#include <string>
#include <vector>

#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

class SizedTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    ASSERT_EQ(Install("ed", "1.0", "C:\\Ed", "Name=Editor;SvcID=EdSvc"), 0);
    ASSERT_EQ(Install("calc", "2.0", "C:\\Calc"), 0);
    ASSERT_EQ(SetExt("ed", "Color", "red"), 0);
  }
};

// What a buffer of a sized call holds before the call, when it has room for it.
constexpr const char* kBefore = "u";

// A buffer of a given capacity with guard characters behind it, preset with kBefore where it fits.
class Sized {
 public:
  explicit Sized(int32_t capacity, std::string_view preset = kBefore)
      : storage_(static_cast<size_t>(capacity < 0 ? 0 : capacity) + kGuard, WCHAR{'#'}), capacity_(capacity) {
    const WString text = W(preset);
    if (capacity > 0 && text.size() < static_cast<size_t>(capacity)) {
      std::copy(text.begin(), text.end(), storage_.begin());
      storage_[text.size()] = 0;
    } else if (capacity > 0) {
      storage_[0] = 0;
    }
  }
  WCHAR* Data() { return storage_.data(); }
  int32_t Capacity() const { return capacity_; }
  int32_t* Needed() { return &needed_; }
  int32_t NeededCount() const { return needed_; }
  std::string Text() const { return Utf8(storage_.data()); }
  bool GuardKept() const {
    for (size_t at = storage_.size() - kGuard; at < storage_.size(); ++at)
      if (storage_[at] != WCHAR{'#'}) return false;
    return true;
  }

 private:
  static constexpr size_t kGuard = 8;
  std::vector<WCHAR> storage_;
  int32_t capacity_;
  int32_t needed_ = -7;
};

int32_t ListInto(Sized& list) { return GetAppRepoPIDListEx(list.Data(), list.Capacity(), list.Needed()); }

TEST_F(SizedTest, PIDListFitsExactlyOrAsksForTheRoomItNeeds) {
  const int32_t needed = static_cast<int32_t>(std::string("calc;ed;").size() + 1);
  struct Case {
    int32_t capacity;
    int32_t result;
    const char* text;
  };
  const Case cases[] = {
      {needed, 0, "calc;ed;"},
      {needed + 100, 0, "calc;ed;"},
      {needed - 1, 234, kBefore},  // the terminator needs its place too
      {2, 234, kBefore},
      {1, 234, ""},
      {0, 234, nullptr},
      {-5, 234, nullptr},
  };
  for (const Case& c : cases) {
    Sized list(c.capacity);
    EXPECT_EQ(ListInto(list), c.result) << c.capacity;
    EXPECT_EQ(list.NeededCount(), needed) << c.capacity;
    if (c.text != nullptr) {
      EXPECT_EQ(list.Text(), c.text) << c.capacity;
    }
    EXPECT_TRUE(list.GuardKept()) << c.capacity;
  }
  // Null buffers ask for the size alone; a null count is not written.
  int32_t size = 0;
  EXPECT_EQ(GetAppRepoPIDListEx(nullptr, 0, &size), 0);
  EXPECT_EQ(size, needed);
  Sized list(needed);
  EXPECT_EQ(GetAppRepoPIDListEx(list.Data(), list.Capacity(), nullptr), 0);
  EXPECT_EQ(list.Text(), "calc;ed;");
}

TEST_F(SizedTest, QueryWritesNothingUnlessAllThreeFit) {
  const std::string info = "Name=Editor;Main=;Exccmd=;SvcID=EdSvc;SvcBin=;EventPlan=";
  // The info buffer one short: version and path would fit but stay untouched.
  Sized version(64), path(64), small(static_cast<int32_t>(info.size()), "");
  const WString pid = W("ed");
  EXPECT_EQ(QueryAppRepoEx(pid.c_str(), version.Data(), version.Capacity(), version.Needed(), path.Data(),
                           path.Capacity(), path.Needed(), small.Data(), small.Capacity(), small.Needed()),
            234);
  EXPECT_EQ(version.Text(), kBefore);
  EXPECT_EQ(path.Text(), kBefore);
  EXPECT_EQ(small.Text(), "");  // the template is left for the next call
  EXPECT_EQ(version.NeededCount(), 4);
  EXPECT_EQ(path.NeededCount(), 6);
  EXPECT_EQ(small.NeededCount(), static_cast<int32_t>(info.size() + 1));
  EXPECT_TRUE(small.GuardKept());

  Sized fits(small.NeededCount(), "");
  ASSERT_EQ(QueryAppRepoEx(pid.c_str(), version.Data(), version.Capacity(), version.Needed(), path.Data(),
                           path.Capacity(), path.Needed(), fits.Data(), fits.Capacity(), fits.Needed()),
            0);
  const QueryAnswer unsized = Query("ed");
  EXPECT_EQ(version.Text(), unsized.version);
  EXPECT_EQ(path.Text(), unsized.path);
  EXPECT_EQ(fits.Text(), unsized.info);

  // Null buffers: the sizes alone, nothing written.
  int32_t versionSize = 0, pathSize = 0, infoSize = 0;
  EXPECT_EQ(QueryAppRepoEx(pid.c_str(), nullptr, 0, &versionSize, nullptr, 0, &pathSize, nullptr, 0, &infoSize), 0);
  EXPECT_EQ(versionSize, 4);
  EXPECT_EQ(pathSize, 6);
  EXPECT_EQ(infoSize, static_cast<int32_t>(info.size() + 1));
}

// The template is the caller's text up to its terminator or the buffer's capacity: the library
// reads no further than the capacity says.
TEST_F(SizedTest, QueryReadsTheTemplateWithinTheCapacity) {
  const WString pid = W("ed");
  WString info = W("Other=1XXXXXXXXX");  // no terminator within the first seven characters
  int32_t needed = 0;
  ASSERT_EQ(QueryAppRepoEx(pid.c_str(), nullptr, 0, nullptr, nullptr, 0, nullptr, info.data(), 7, &needed), 234);
  EXPECT_EQ(Utf8(info.c_str()), "Other=1XXXXXXXXX");
  const std::string answer = "Other=1;Name=Editor;Main=;Exccmd=;SvcID=EdSvc;SvcBin=;EventPlan=";
  EXPECT_EQ(needed, static_cast<int32_t>(answer.size() + 1));
  Sized larger(needed, "Other=1");
  ASSERT_EQ(QueryAppRepoEx(pid.c_str(), nullptr, 0, nullptr, nullptr, 0, nullptr, larger.Data(), larger.Capacity(),
                           larger.Needed()),
            0);
  EXPECT_EQ(larger.Text(), answer);
  EXPECT_EQ(Query("ed", "Other=1").info, answer);
}

TEST_F(SizedTest, ExtensionValuesAndNames) {
  const WString ed = W("ed"), calc = W("calc"), color = W("Color");
  Sized value(4), tooSmall(3);
  EXPECT_EQ(GetAppRepoExtEx(ed.c_str(), color.c_str(), value.Data(), value.Capacity(), value.Needed()), 0);
  EXPECT_EQ(value.Text(), "red");
  EXPECT_EQ(value.NeededCount(), 4);
  EXPECT_EQ(GetAppRepoExtEx(ed.c_str(), color.c_str(), tooSmall.Data(), tooSmall.Capacity(), tooSmall.Needed()), 234);
  EXPECT_EQ(tooSmall.NeededCount(), 4);
  EXPECT_TRUE(tooSmall.GuardKept());

  Sized name(10), at(4);
  EXPECT_EQ(GetAppRepoExtAEx(ed.c_str(), 0, name.Data(), name.Capacity(), name.Needed(), at.Data(), at.Capacity(),
                             at.Needed()),
            0);
  EXPECT_EQ(name.Text(), "ext_Color");
  EXPECT_EQ(at.Text(), "red");
  // The name one short: neither is written.
  Sized shortName(9), other(4);
  EXPECT_EQ(GetAppRepoExtAEx(ed.c_str(), 0, shortName.Data(), shortName.Capacity(), shortName.Needed(), other.Data(),
                             other.Capacity(), other.Needed()),
            234);
  EXPECT_EQ(shortName.Text(), kBefore);
  EXPECT_EQ(other.Text(), kBefore);
  EXPECT_EQ(shortName.NeededCount(), 10);
  EXPECT_EQ(other.NeededCount(), 4);
  // A negative index answers two empty texts, each needing its terminator.
  EXPECT_EQ(GetAppRepoExtAEx(calc.c_str(), -1, name.Data(), name.Capacity(), name.Needed(), at.Data(), at.Capacity(),
                             at.Needed()),
            0);
  EXPECT_EQ(name.Text(), "");
  EXPECT_EQ(name.NeededCount(), 1);
}

// Every answer but 0 and 234 leaves each count at 0 and each buffer untouched.
TEST_F(SizedTest, OtherAnswersSetEveryCountToZero) {
  const WString ed = W("ed"), nobody = W("nobody"), color = W("Color"), never = W("Never");
  Sized a(64), b(64), c(64);
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t result;
  };
  const Case cases[] = {
      {"query, no such PID",
       [&] {
         return QueryAppRepoEx(nobody.c_str(), a.Data(), a.Capacity(), a.Needed(), b.Data(), b.Capacity(), b.Needed(),
                               c.Data(), c.Capacity(), c.Needed());
       },
       1},
      {"ext, no such PID",
       [&] { return GetAppRepoExtEx(nobody.c_str(), color.c_str(), a.Data(), a.Capacity(), a.Needed()); }, 1},
      {"ext, no such field",
       [&] { return GetAppRepoExtEx(ed.c_str(), never.c_str(), a.Data(), a.Capacity(), a.Needed()); }, 2},
      {"ext at, index past the count",
       [&] {
         return GetAppRepoExtAEx(ed.c_str(), 1, a.Data(), a.Capacity(), a.Needed(), b.Data(), b.Capacity(), b.Needed());
       },
       2},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(item.call(), item.result) << item.what;
    for (const Sized* buffer : {&a, &b, &c}) {
      EXPECT_EQ(buffer->Text(), kBefore) << item.what;
      EXPECT_TRUE(buffer->NeededCount() == 0 || buffer->NeededCount() == -7) << item.what;
    }
    EXPECT_EQ(a.NeededCount(), 0) << item.what;
  }
  // An unusable repository: -1 and every count 0.
  WriteFileBytes(std::string(100, 'x'));
  EXPECT_EQ(ListInto(a), -1);
  EXPECT_EQ(a.NeededCount(), 0);
}

}  // namespace
}  // namespace apprepo::exports_test
