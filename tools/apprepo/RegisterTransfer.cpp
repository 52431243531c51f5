#include "RegisterTransfer.h"

#include <exception>
#include <set>
#include <string_view>
#include <unordered_set>

#include "bigtable/BigTable.h"
#include "exports/RepositoryCall.h"
#include "schema/TableSchema.h"

namespace apprepo::cli {
namespace {

// The PID field, the key of every lookup.
constexpr const char* kPIDFieldName = "PID";

std::string WithoutExtensionPrefix(const std::string& fullName) {
  return fullName.substr(std::string_view(ExtFieldPrefix).size());
}

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// Every extension field the document uses, in the order of first use: its list, then the
// applications' values.
std::vector<std::string> ExtensionFieldsUsed(const Register& content) {
  std::vector<std::string> names;
  std::set<std::string> folded;
  const auto use = [&](const std::string& name) {
    if (folded.insert(FoldedName(name)).second) names.push_back(name);
  };
  for (const std::string& name : content.extensionFields) use(name);
  for (const Application& application : content.applications) {
    for (const auto& [name, value] : application.ext) use(name);
  }
  return names;
}

// The PIDs the register holds.
std::unordered_set<std::string> RegisteredPIDs(TAppRepoTable& table) {
  std::unordered_set<std::string> pids;
  for (table.SelectAll(false); !table.AtEnd(); table.Next()) pids.insert(table.GetPID());
  return pids;
}

void SetValues(TAppRepoTable& table, const Application& application) {
  table.SetVer(application.version);
  table.SetAppPath(application.path);
  table.SetAppName(application.info[0]);
  table.SetMain(application.info[1]);
  table.SetExccmd(application.info[2]);
  table.SetSvcID(application.info[3]);
  table.SetSvcBin(application.info[4]);
  table.SetEventPlan(application.info[5]);
  for (const auto& [name, value] : application.ext) table.SetExtValue(name, value);
}

// Gives the change up: nothing of it reaches the file.
ImportResult GiveUp(TAppRepoTable& table, ImportResult result, std::string& reason, const std::string& why) {
  table.Table().Abandon();
  reason = why;
  return result;
}

}  // namespace

Register ReadRegister(TAppRepoTable& table, const TransferProgress& progress) {
  Register content;
  const int32_t extCount = table.ExtFieldCount();
  for (int32_t index = 0; index < extCount; ++index) {
    content.extensionFields.push_back(WithoutExtensionPrefix(table.ExtNameAt(index)));
  }
  content.applications.reserve(static_cast<size_t>(table.Table().RecordCount()));
  // Descending record IDs: the most recently registered application first, as the PID list.
  for (table.SelectAll(true); !table.AtEnd(); table.Next()) {
    Application application;
    application.pid = table.GetPID();
    application.version = table.GetVer();
    application.path = table.GetAppPath();
    application.info = {table.GetAppName(), table.GetMain(),   table.GetExccmd(),
                        table.GetSvcID(),   table.GetSvcBin(), table.GetEventPlan()};
    for (int32_t index = 0; index < extCount; ++index) {
      application.ext.emplace_back(content.extensionFields[static_cast<size_t>(index)], table.ExtValueAt(index));
    }
    content.applications.push_back(std::move(application));
    if (progress) progress(content.applications.size());
  }
  return content;
}

ImportResult ImportRegister(TAppRepoTable& table, const Register& content, bool replace, std::string& reason,
                            const TransferProgress& progress) {
  const std::vector<std::string> names = ExtensionFieldsUsed(content);
  int32_t missing = 0;
  for (const std::string& name : names) {
    if (!table.ExtFieldExists(name)) ++missing;
  }
  const int32_t room = kMaxFieldCount - table.Table().Schema().FieldCount();
  if (missing > room) {
    return GiveUp(table, ImportResult::Refused, reason,
                  "the document adds " + std::to_string(missing) + " extension fields and the register has room for " +
                      std::to_string(room) + " (it holds at most " + std::to_string(kMaxFieldCount) + " fields)");
  }
  try {
    // New fields are defined in a rewrite whose file takes the register's place only with the
    // applications in it: a refusal or failure on the way leaves the register as it was.
    if (missing > 0) table.Table().StageNextRewrite();
    // A failed change of the layout leaves the file as it was.
    if (!table.AddExtFields(names)) {
      return GiveUp(table, ImportResult::Failed, reason, "the register could not define the extension fields");
    }
  } catch (const std::exception& error) {
    return GiveUp(table, ImportResult::Failed, reason,
                  std::string("the register could not define the extension fields: ") + error.what());
  }

  try {
    if (replace) {
      TIntegerDynArray ids;
      const int32_t count = table.Table().ListIDs(ids, OrderByID);
      for (int32_t index = 0; index < count; ++index) table.DeleteRecord(ids[static_cast<size_t>(index)]);
      if (table.Table().RecordCount() != 0) {
        return GiveUp(table, ImportResult::Failed, reason, "the register refused to delete its applications");
      }
    }
    const std::unordered_set<std::string> registered =
        replace ? std::unordered_set<std::string>() : RegisteredPIDs(table);
    size_t done = 0;
    // Stores the application's values in Current's record: Imported, or how the change was given up.
    const auto store = [&](const Application& application) {
      SetValues(table, application);
      // Past this the table would write part of the change on its own.
      if (table.Table().GetPendingBytes() + static_cast<int64_t>(table.Current().Data.size()) > kAutoFlushBytes) {
        return GiveUp(table, ImportResult::Refused, reason, "the document is too large to register in one change");
      }
      if (!PostTaken(table)) {
        return GiveUp(table, ImportResult::Failed, reason,
                      "the register refused the application \"" + AnsiToUtf8(application.pid) + "\"");
      }
      if (progress) progress(++done);
      return ImportResult::Imported;
    };
    // The registered applications are overwritten first, where they are: their lookups then meet a
    // PID index that no insert has put out of order.
    for (const Application& application : content.applications) {
      if (registered.count(application.pid) == 0) continue;
      if (!table.FindBy(kPIDFieldName, Variant(application.pid))) {
        return GiveUp(table, ImportResult::Failed, reason,
                      "the register lost the application \"" + AnsiToUtf8(application.pid) + "\"");
      }
      table.EditRecord();
      if (const ImportResult result = store(application); result != ImportResult::Imported) return result;
    }
    // The new ones last first, so that the document's first becomes the most recently registered.
    for (auto application = content.applications.rbegin(); application != content.applications.rend();
         ++application) {
      if (registered.count(application->pid) != 0) continue;
      table.NewRecord();
      table.SetPID(application->pid);
      if (const ImportResult result = store(*application); result != ImportResult::Imported) return result;
    }
    // The commit point: after this push (and, with new fields, the staged file's replacement of
    // the register) the whole change is on disk, before it none of it counts.
    table.Flush(true);
    table.Table().CommitStagedRewrite();
    CompactWhenWasteful(table);
  } catch (const std::exception& error) {
    return GiveUp(table, ImportResult::Failed, reason, std::string("the register could not be written: ") + error.what());
  }
  return ImportResult::Imported;
}

}  // namespace apprepo::cli
