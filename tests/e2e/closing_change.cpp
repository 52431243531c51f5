// Changes the machine's repository as a host program that closes with its change pending does:
// no forced flush, only the flush of the table's close. The power-cut test replays its file calls.
//   e2e_closing_change PID VERSION     registers PID at VERSION, or changes its version
// Exit 0 after the close; 2 with a message otherwise.
#include <cstdio>
#include <exception>
#include <string>

#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryLocation.h"
#include "schema/Variant.h"

int main(int argc, char** argv) {
  using namespace apprepo;
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_closing_change PID VERSION\n");
    return 2;
  }
  try {
    TAppRepoTable table(GetRepositoryPath(), kAppRepoTableName, 2);
    if (!table.Table().IsOpen()) {
      std::fprintf(stderr, "e2e_closing_change: the register does not open\n");
      return 2;
    }
    if (table.FindBy("PID", Variant(std::string(argv[1])))) {
      table.EditRecord();
    } else {
      table.NewRecord();
      table.SetPID(argv[1]);
    }
    table.SetVer(argv[2]);
    table.Post();
    // Closed here with the change pending.
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e_closing_change: %s\n", error.what());
    return 2;
  }
  return 0;
}
