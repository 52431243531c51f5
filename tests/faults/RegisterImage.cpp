/*
 * Turns a register on disk into a plain value that tests can compare, and puts the first mismatch
 * between two such values into words. Both readers go through one helper that opens the table
 * shared and yields null when the open throws or the table lacks its repository fields, so an
 * unusable register shows as a flag and not as an exception. The open table then serves as the
 * cursor from which each record is flattened into a line.
 */
#include "RegisterImage.h"

#include <memory>

#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryCall.h"

namespace apprepo::faulttest {
namespace {

constexpr char kValueSeparator = '|';

std::unique_ptr<TAppRepoTable> OpenShared(const std::string& path) {
  try {
    auto table = std::make_unique<TAppRepoTable>(path, kAppRepoTableName, kOpenModeShared);
    if (table->Table().IsOpen() && table->HasRepositoryFields()) return table;
  } catch (...) {
  }
  return nullptr;
}

std::string RecordLine(const TAppRepoTable& table) {
  std::string line;
  // An empty value still leaves its separator, which keeps the later ones in place: PID app1
  // without a version starts "app1||".
  for (const std::string& value : {table.GetPID(), table.GetVer(), table.GetAppPath(), table.GetAppName(),
                                   table.GetMain(), table.GetExccmd(), table.GetSvcID(), table.GetSvcBin(),
                                   table.GetEventPlan()}) {
    line += value;
    line += kValueSeparator;
  }
  for (int32_t index = 0; index < table.ExtFieldCount(); ++index) {
    const std::string value = table.ExtValueAt(index);
    // A field with no value holds nothing for this application.
    if (!value.empty()) line += table.ExtNameAt(index) + "=" + value + kValueSeparator;
  }
  return line;
}

}  // namespace

RegisterImage ReadRegister(const std::string& path) {
  RegisterImage image;
  std::unique_ptr<TAppRepoTable> table = OpenShared(path);
  if (table == nullptr) return image;
  image.opened = true;
  // A field that is defined but set nowhere leaves no trace in the record lines, so the names are
  // kept on their own.
  for (int32_t index = 0; index < table->ExtFieldCount(); ++index) image.extFields.push_back(table->ExtNameAt(index));
  for (table->SelectAll(false); !table->AtEnd(); table->Next()) image.records.push_back(RecordLine(*table));
  return image;
}

bool RegisterOpens(const std::string& path) { return OpenShared(path) != nullptr; }

std::string Difference(const RegisterImage& expected, const RegisterImage& actual) {
  if (!actual.opened) return "the register does not open";
  if (expected.extFields != actual.extFields) {
    return std::to_string(actual.extFields.size()) + " extension fields instead of " +
           std::to_string(expected.extFields.size());
  }
  // Unequal counts return here, which keeps the index below within both lists.
  if (expected.records.size() != actual.records.size()) {
    return std::to_string(actual.records.size()) + " applications instead of " +
           std::to_string(expected.records.size());
  }
  for (size_t i = 0; i < expected.records.size(); ++i) {
    if (expected.records[i] != actual.records[i]) {
      return "application " + std::to_string(i) + " holds \"" + actual.records[i] + "\" instead of \"" +
             expected.records[i] + "\"";
    }
  }
  return "no difference";
}

}  // namespace apprepo::faulttest
