// Writes the table files the end-to-end test of dump and check reads, through the engine itself,
// and damages them where the test asks:
//   e2e_table_maker plain|keyed|meta FILE   a small table of that class (FILE must not exist)
//   e2e_table_maker patch FILE FROM TO       replaces the one place where FILE holds the bytes
//                                            FROM by TO, of the same length
//   e2e_table_maker interrupt FILE           a plain table whose second flush stops half-way
//                                            through writing the table, its journal left complete
// Exit 0 on success; 2 with a message otherwise.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "bigtable/BigTable.h"
#include "bigtable/BigTableMetaData.h"
#include "bigtable/BigTableString.h"
#include "platform/FileFaults.h"
#include "schema/TableData.h"

namespace {

using namespace apprepo;

constexpr uint32_t kNoSharing = 2;
constexpr int kExitFailed = 2;

// IDs 1 to 3, then 2 replaced and 3 deleted: the map and the removed list are not empty.
void MakePlain(const std::string& path) {
  auto table = TBigTable::Create<TBigTable>(path, kNoSharing);
  table->AddData("abc");
  table->AddData("second");
  table->AddData("third");
  table->FlushToFile(false, false);
  table->ReplaceData(2, "second, replaced");
  table->Delete(3);
  table->FlushToFile(false, false);
}

// Keys added out of order; bravo's record is deleted after a flush.
void MakeKeyed(const std::string& path) {
  auto table = TBigTable::Create<TBigTableString>(path, kNoSharing);
  table->AddKeyedData("charlie", "data of c");
  table->AddKeyedData("alpha", "data of a");
  const int32_t bravo = table->AddKeyedData("bravo", "data of b");
  table->FlushToFile(false, false);
  table->Delete(bravo);
  table->FlushToFile(false, false);
}

// Metadata under a schema with an indexed text, a number and a flag; one record has the
// default metadata.
void MakeMeta(const std::string& path) {
  auto table = TBigTable::Create<TBigTableMetaData>(path, "Assets", kNoSharing);
  table->DefineField("Name", fkUTF8Text, FieldIndexed);
  table->DefineField("Size", fkVarUnsigned32, 0);
  table->DefineField("Shared", fkFlag, 0);
  table->ApplyFieldChanges();
  const TTableSchema& schema = table->Schema();
  const auto meta = [&schema](const char* name, uint32_t size, bool shared) {
    TTableData record;
    record.InitRecord(&schema, 0);
    record.SetFieldValue(schema.FindField("Name"), Variant(name));
    record.SetFieldValue(schema.FindField("Size"), Variant::UInt32(size));
    record.SetFieldValue(schema.FindField("Shared"), Variant::Boolean(shared));
    return record;
  };
  table->AddRecordWithData(meta("zulu", 7, true), "payload z");
  table->AddRecordWithData(meta("alpha", 300, false), "payload a");
  table->AddDataWithMeta("payload of the default", "");
  table->FlushToFile(false, false);
}

// Stops all file I/O at the first write to the table file, as a crash there would.
class StopAtTableWrite final : public faults::Observer {
 public:
  explicit StopAtTableWrite(std::string path) : path_(std::move(path)) {}
  faults::Verdict Before(const faults::Operation& operation) override {
    if (stopped_) return {faults::Verdict::IOError};
    // Half the new end reaches the table, then everything stops.
    if (operation.op == faults::FileOp::Write && operation.path == path_) return {faults::Verdict::TornWrite, operation.bytes / 2};
    return {};
  }
  void Stop() override { stopped_ = true; }

 private:
  std::string path_;
  bool stopped_ = false;
};

int MakeInterrupted(const std::string& path) {
  if (!faults::Available()) {
    std::fprintf(stderr, "e2e_table_maker: built without the file fault seam\n");
    return kExitFailed;
  }
  MakePlain(path);
  StopAtTableWrite stop(path);
  faults::SetObserver(&stop);
  {
    auto table = TBigTable::Create<TBigTable>(path, kNoSharing);
    table->AddData("never stored");
    try {
      table->FlushToFile(true, false);
    } catch (const std::exception&) {
      // the stop, as planned
    }
  }
  faults::SetObserver(nullptr);
  return 0;
}

int Patch(const std::string& path, std::string_view from, std::string_view to) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t at = bytes.find(from);
  if (from.empty() || from.size() != to.size() || at == std::string::npos ||
      bytes.find(from, at + 1) != std::string::npos) {
    std::fprintf(stderr, "e2e_table_maker: %s does not hold the bytes to patch exactly once\n", path.c_str());
    return kExitFailed;
  }
  bytes.replace(at, to.size(), to);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (argc == 3 && mode == "plain") return MakePlain(argv[2]), 0;
    if (argc == 3 && mode == "keyed") return MakeKeyed(argv[2]), 0;
    if (argc == 3 && mode == "meta") return MakeMeta(argv[2]), 0;
    if (argc == 5 && mode == "patch") return Patch(argv[2], argv[3], argv[4]);
    if (argc == 3 && mode == "interrupt") return MakeInterrupted(argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e_table_maker: %s\n", error.what());
    return kExitFailed;
  }
  std::fprintf(stderr, "usage: e2e_table_maker plain|keyed|meta|interrupt FILE | patch FILE FROM TO\n");
  return kExitFailed;
}
