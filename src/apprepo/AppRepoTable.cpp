// The application repository: its nine text fields, typed access to them, extension fields.
#include "apprepo/AppRepoTable.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "bigtable/BigTable.h"
#include "schema/TableSchema.h"

namespace apprepo {

namespace {

// The repository's fields in the order a new file defines them; only PID is indexed.
struct TRepoFieldDef {
  const char* name;
  FieldOptions options;
};
constexpr TRepoFieldDef kRepoFields[] = {
    {"PID", FieldIndexed}, {"Ver", 0},    {"AppName", 0}, {"AppPath", 0},  {"Main", 0},
    {"Exccmd", 0},         {"SvcID", 0},  {"SvcBin", 0},  {"EventPlan", 0},
};

constexpr size_t kExtPrefixLength = std::string_view("ext_").size();

bool IsExtensionName(std::string_view name) {
  if (name.size() < kExtPrefixLength) return false;
  for (size_t i = 0; i < kExtPrefixLength; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ExtFieldPrefix[i]) return false;
  }
  return true;
}

std::string ExtFieldName(const std::string& name) { return ExtFieldPrefix + name; }

}  // namespace

TAppRepoTable::TAppRepoTable(const std::string& fileName, const std::string& tableName,
                             uint32_t openMode)
    : TBigTableQuery(fileName, tableName, openMode) {
  // The usual file has all nine: one pass over its fields finds them, and nothing is defined.
  // (missingFieldsFit_ is still false, so this is true only when none is missing.)
  TakeFieldHandles();
  if (HasRepositoryFields()) return;
  // Records without a PID are some other program's table of the same class: never taken for the
  // register, nor given the register's fields.
  if (PIDField == nullptr && Table().RecordCount() > 0) return;
  // Adding a field to records rewrites the file, which an open that lets others write must not
  // do: the fields it lacks then read as empty, and the next changing open adds them.
  const bool keepFile = OthersMayWrite(openMode) && Table().RecordCount() > 0;
  int32_t missing = 0;
  for (const TRepoFieldDef& def : kRepoFields) {
    if (Table().Schema().FindField(def.name) != nullptr) continue;
    ++missing;
    if (!keepFile) Table().DefineField(def.name, fkUTF8Text, def.options);
  }
  missingFieldsFit_ = keepFile && Table().Schema().FieldCount() + missing <= kMaxFieldCount;
  ApplyFieldChangesKeepingCurrent();
  TakeFieldHandles();
}

void TAppRepoTable::TakeFieldHandles() {
  TTableFieldProperties** const handles[] = {&PIDField,  &VerField,   &AppNameField,
                                             &AppPathField, &MainField, &ExccmdField,
                                             &SvcIDField, &SvcBinField, &EventPlanField};
  static_assert(std::size(handles) == std::size(kRepoFields));
  for (TTableFieldProperties** handle : handles) *handle = nullptr;
  const TTableSchema& schema = Table().Schema();
  // The first field of each name, as FindField would answer.
  for (int32_t index = 0; index < schema.FieldCount(); ++index) {
    TTableFieldProperties* field = schema.FieldByIndex(index);
    for (size_t n = 0; n < std::size(kRepoFields); ++n) {
      if (*handles[n] == nullptr && SameFieldName(field->Name, kRepoFields[n].name)) {
        *handles[n] = field;
        break;
      }
    }
  }
}

std::string TAppRepoTable::PIDList(char separator) {
  TBigTableRecord& table = Table();
  const TTableSchema& schema = table.Schema();
  const TTableFieldProperties* const pid = PIDField;
  // The walk goes up the IDs. The list is built backwards, each text reversed after its
  // separator, and turned around once at the end: one buffer, no second copy.
  std::string list;
  table.WalkRecords(OrderByID, nullptr, [&](TBigTable&, void*, int32_t, int32_t, const uint8_t* data, int32_t length) {
    list += separator;
    if (pid == nullptr) return true;
    // A record without data reads as the default record, as a loaded one does.
    const std::string& fallback = schema.DefaultRecord;
    const auto* record = data != nullptr ? data : reinterpret_cast<const uint8_t*>(fallback.data());
    const auto size = static_cast<uint32_t>(data != nullptr ? static_cast<size_t>(length) : fallback.size());
    const uint8_t* value = size != 0 ? schema.FieldValueAt(record, size, pid) : nullptr;
    if (value == nullptr) return true;
    const std::string text = pid->ValueToText(value);
    // Room for every PID as long as the first, the common case: the list then never moves.
    if (list.size() == 1) list.reserve(static_cast<size_t>(table.RecordCount()) * (text.size() + 1));
    list.append(text.rbegin(), text.rend());
    return true;
  });
  std::reverse(list.begin(), list.end());
  return list;
}

bool TAppRepoTable::HasRepositoryFields() const {
  for (const TTableFieldProperties* field : {PIDField, VerField, AppPathField, AppNameField, MainField,
                                             ExccmdField, SvcIDField, SvcBinField, EventPlanField}) {
    if (field == nullptr) return missingFieldsFit_;
  }
  return true;
}

std::string TAppRepoTable::FieldText(const TTableFieldProperties* field) const {
  const TTableData& current = Current();
  if (field == nullptr || current.Table == nullptr || current.Data.empty()) return std::string();
  return field->DecodeAsText(reinterpret_cast<const uint8_t*>(current.Data.data()));
}

void TAppRepoTable::SetFieldText(const TTableFieldProperties* field, const std::string& text) {
  if (field == nullptr) return;
  Current().SetFieldRaw(field, field->EncodeText(text));
}

std::string TAppRepoTable::GetPID() const { return FieldText(PIDField); }
std::string TAppRepoTable::GetVer() const { return FieldText(VerField); }
std::string TAppRepoTable::GetAppPath() const { return FieldText(AppPathField); }
std::string TAppRepoTable::GetAppName() const { return FieldText(AppNameField); }
std::string TAppRepoTable::GetMain() const { return FieldText(MainField); }
std::string TAppRepoTable::GetExccmd() const { return FieldText(ExccmdField); }
std::string TAppRepoTable::GetSvcID() const { return FieldText(SvcIDField); }
std::string TAppRepoTable::GetSvcBin() const { return FieldText(SvcBinField); }
std::string TAppRepoTable::GetEventPlan() const { return FieldText(EventPlanField); }

void TAppRepoTable::SetPID(const std::string& text) { SetFieldText(PIDField, text); }
void TAppRepoTable::SetVer(const std::string& text) { SetFieldText(VerField, text); }
void TAppRepoTable::SetAppPath(const std::string& text) { SetFieldText(AppPathField, text); }
void TAppRepoTable::SetAppName(const std::string& text) { SetFieldText(AppNameField, text); }
void TAppRepoTable::SetMain(const std::string& text) { SetFieldText(MainField, text); }
void TAppRepoTable::SetExccmd(const std::string& text) { SetFieldText(ExccmdField, text); }
void TAppRepoTable::SetSvcID(const std::string& text) { SetFieldText(SvcIDField, text); }
void TAppRepoTable::SetSvcBin(const std::string& text) { SetFieldText(SvcBinField, text); }
void TAppRepoTable::SetEventPlan(const std::string& text) { SetFieldText(EventPlanField, text); }

bool TAppRepoTable::AddExtField(const std::string& name) {
  AddExtFields({name});
  return true;
}

bool TAppRepoTable::AddExtFields(const std::vector<std::string>& names) {
  bool defined = false;
  for (const std::string& name : names) {
    const std::string full = ExtFieldName(name);
    if (Table().Schema().FindField(full) == nullptr) defined = Table().DefineField(full, fkUTF8Text, 0) || defined;
  }
  if (defined) {
    ApplyFieldChangesKeepingCurrent();
    // A rewrite read the schema back: every field object is new.
    TakeFieldHandles();
  }
  for (const std::string& name : names) {
    if (!ExtFieldExists(name)) return false;
  }
  return true;
}

bool TAppRepoTable::ExtFieldExists(const std::string& name) const {
  return Table().Schema().FindField(ExtFieldName(name)) != nullptr;
}

std::string TAppRepoTable::GetExtValue(const std::string& name) const {
  return FieldText(Table().Schema().FindField(ExtFieldName(name)));
}

void TAppRepoTable::SetExtValue(const std::string& name, const std::string& text) {
  SetFieldText(Table().Schema().FindField(ExtFieldName(name)), text);
}

int32_t TAppRepoTable::ExtFieldCount() const {
  const TTableSchema& schema = Table().Schema();
  int32_t count = 0;
  for (int32_t position = 0; position < schema.FieldCount(); ++position) {
    if (IsExtensionName(schema.FieldByIndex(position)->Name)) ++count;
  }
  return count;
}

const TTableFieldProperties* TAppRepoTable::ExtFieldAt(int32_t index) const {
  const TTableSchema& schema = Table().Schema();
  int32_t number = 0;
  for (int32_t position = 0; position < schema.FieldCount(); ++position) {
    const TTableFieldProperties* field = schema.FieldByIndex(position);
    if (!IsExtensionName(field->Name)) continue;
    if (number == index) return field;
    ++number;
  }
  return nullptr;
}

std::string TAppRepoTable::ExtNameAt(int32_t index) const {
  const TTableFieldProperties* field = ExtFieldAt(index);
  return field != nullptr ? field->Name : std::string();
}

std::string TAppRepoTable::ExtValueAt(int32_t index) const { return FieldText(ExtFieldAt(index)); }

}  // namespace apprepo
