// The ten exported functions. Each converts its arguments, passes the access gate, opens the
// repository for this call alone, does its work on one record and releases everything.
#include "VNAppRepo.h"

#include <memory>
#include <string>

#include "apprepo/AppRepoTable.h"
#include "exports/InfoString.h"
#include "exports/RepositoryCall.h"
#include "exports/RepositoryLocation.h"
#include "exports/WideStrUtils.h"

using namespace apprepo;

namespace {

static_assert(sizeof(WCHAR) == sizeof(char16_t), "the boundary's UTF-16 unit");

// The boundary's WCHAR is wchar_t on Windows and char16_t elsewhere; both are UTF-16 units.
const char16_t* Utf16(const WCHAR* text) { return reinterpret_cast<const char16_t*>(text); }
const char16_t* const* Utf16At(const WCHAR* const* address) {
  return reinterpret_cast<const char16_t* const*>(address);
}
char16_t* const* Utf16Buffer(WCHAR* const* buffer) { return reinterpret_cast<char16_t* const*>(buffer); }

std::string Text(const WCHAR* text) { return TextFromWide(Utf16(text)); }

// The PID in the ANSI code page; false when the code page cannot hold it exactly. Such a PID is
// never registered: two of them would become one application.
bool PIDText(const WCHAR* pid, std::string& text) { return ExactTextFromWide(Utf16(pid), text); }

// The field whose value is the key of every lookup.
constexpr const char* kPIDFieldName = "PID";

// The info-string names of the six descriptive values, in the order they are read and written.
constexpr const char* kInfoName = "Name";
constexpr const char* kInfoMain = "Main";
constexpr const char* kInfoExccmd = "Exccmd";
constexpr const char* kInfoSvcID = "SvcID";
constexpr const char* kInfoSvcBin = "SvcBin";
constexpr const char* kInfoEventPlan = "EventPlan";

// Selects the PID's record; true when it is registered.
bool FindPID(TAppRepoTable& table, const std::string& pid) { return table.FindBy(kPIDFieldName, Variant(pid)); }

// The table with the open mode, past the gate; null when the call must answer kResultNotAccessible.
std::unique_ptr<TAppRepoTable> OpenRepository(RepositoryCall& call, uint32_t openMode) {
  return call.OpenTable(openMode);
}

// The start of every call on one registered application: the gate, the table and the lookup.
// kResultOK with the PID's record selected in table, or the answer the call ends with.
int32_t OpenApplication(RepositoryCall& call, uint32_t openMode, const std::string& pid,
                        std::unique_ptr<TAppRepoTable>& table) {
  table = OpenRepository(call, openMode);
  if (table == nullptr) return kResultNotAccessible;
  return FindPID(*table, pid) ? kResultOK : kResultNoSuchPID;
}

}  // namespace

extern "C" {

int32_t VNAPPREPO_CALL InstallAppToRepo(const WCHAR* pid, const WCHAR* version, const WCHAR* appPath,
                                        const WCHAR* const* info) {
  return RunExport([&] {
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNotAccessible;
    const std::string versionText = Text(version);
    const std::string pathText = ExpandWinDrive(Text(appPath));
    const std::string infoText = TextFromWideAt(Utf16At(info));
    const std::string name = GetInfoValue(infoText, kInfoName);
    const std::string main = ExpandWinDrive(GetInfoValue(infoText, kInfoMain));
    const std::string exccmd = GetInfoValue(infoText, kInfoExccmd);
    const std::string svcID = GetInfoValue(infoText, kInfoSvcID);
    const std::string svcBin = ExpandWinDrive(GetInfoValue(infoText, kInfoSvcBin));
    const std::string eventPlan = GetInfoValue(infoText, kInfoEventPlan);

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table = OpenRepository(call, kOpenModeExclusive);
    if (table == nullptr) return kResultNotAccessible;
    if (FindPID(*table, pidText)) {
      table->EditRecord();
    } else {
      table->NewRecord();
      table->SetPID(pidText);
    }
    table->SetVer(versionText);
    table->SetAppPath(pathText);
    table->SetAppName(name);
    table->SetMain(main);
    table->SetExccmd(exccmd);
    table->SetSvcID(svcID);
    table->SetSvcBin(svcBin);
    table->SetEventPlan(eventPlan);
    if (!PostTaken(*table)) return kResultNotAccessible;
    table->Flush(true);
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL UpdateAppRepo(const WCHAR* pid, const WCHAR* version, const WCHAR* appPath) {
  return RunExport([&] {
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNotAccessible;
    const std::string versionText = Text(version);
    const std::string pathText = ExpandWinDrive(Text(appPath));

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeExclusive, pidText, table);
    if (opened != kResultOK) return opened;
    table->EditRecord();
    table->SetVer(versionText);
    table->SetAppPath(pathText);
    if (!PostTaken(*table)) return kResultNotAccessible;
    table->Flush(true);
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL DeleteAppRepo(const WCHAR* pid) {
  return RunExport([&] {
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNotAccessible;

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeExclusive, pidText, table);
    if (opened != kResultOK) return opened;
    if (!DeleteTaken(*table)) return kResultNotAccessible;
    table->Flush(true);
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL QueryAppRepo(const WCHAR* pid, WCHAR** version, WCHAR** appPath, WCHAR** info) {
  return RunExport([&] {
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNoSuchPID;

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeShared, pidText, table);
    if (opened != kResultOK) return opened;
    WriteTextToBuffer(Utf16Buffer(version), table->GetVer());
    WriteTextToBuffer(Utf16Buffer(appPath), table->GetAppPath());
    // The template is read only now: the caller may have handed one buffer for several outputs.
    std::string infoText = TextFromWideAt(Utf16At(info));
    infoText = SetInfoValue(infoText, kInfoName, table->GetAppName());
    infoText = SetInfoValue(infoText, kInfoMain, table->GetMain());
    infoText = SetInfoValue(infoText, kInfoExccmd, table->GetExccmd());
    infoText = SetInfoValue(infoText, kInfoSvcID, table->GetSvcID());
    infoText = SetInfoValue(infoText, kInfoSvcBin, table->GetSvcBin());
    infoText = SetInfoValue(infoText, kInfoEventPlan, table->GetEventPlan());
    WriteTextToBuffer(Utf16Buffer(info), infoText);
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL GetAppRepoPIDList(WCHAR** list) {
  return RunExport([&] {
    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table = OpenRepository(call, kOpenModeShared);
    if (table == nullptr) return kResultNotAccessible;
    // Descending record IDs: the most recently registered application first.
    WriteTextToBuffer(Utf16Buffer(list), table->PIDList(InfoPairSeparator));
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL SetAppRepoExt(const WCHAR* pid, const WCHAR* name, const WCHAR* value) {
  return RunExport([&] {
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNotAccessible;
    const std::string nameText = Text(name);
    const std::string valueText = Text(value);

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table = call.OpenTable(kOpenModeExclusive);
    if (table == nullptr) return kResultNotAccessible;
    if (!table->ExtFieldExists(nameText)) {
      // The field is defined for every record, before the PID is known to be registered. The
      // table goes on with the rewritten file, which it still holds: another program cannot come
      // in between and make the call fail with its field defined.
      table->AddExtField(nameText);
      if (!table->Table().IsOpen()) return kResultNotAccessible;
    }
    if (!FindPID(*table, pidText)) return kResultNoSuchPID;
    // A name that cannot be a field name, or a schema that is full, stored nothing.
    if (!table->ExtFieldExists(nameText)) return kResultNoSuchExtension;
    table->EditRecord();
    table->SetExtValue(nameText, valueText);
    if (!PostTaken(*table)) return kResultNotAccessible;
    table->Flush(true);
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL GetAppRepoExt(const WCHAR* pid, const WCHAR* name, WCHAR** value) {
  return RunExport([&] {
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNoSuchPID;
    const std::string nameText = Text(name);

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeShared, pidText, table);
    if (opened != kResultOK) return opened;
    if (!table->ExtFieldExists(nameText)) return kResultNoSuchExtension;
    WriteTextToBuffer(Utf16Buffer(value), table->GetExtValue(nameText));
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL GetAppRepoExtA(const WCHAR* pid, int32_t index, WCHAR** name, WCHAR** value) {
  return RunExport([&] {
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNoSuchPID;

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeShared, pidText, table);
    if (opened != kResultOK) return opened;
    // Signed: a negative index passes and answers two empty texts.
    if (index >= table->ExtFieldCount()) return kResultNoSuchExtension;
    WriteTextToBuffer(Utf16Buffer(name), table->ExtNameAt(index));
    WriteTextToBuffer(Utf16Buffer(value), table->ExtValueAt(index));
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL GetAppRepoExtCount(const WCHAR* pid, int32_t* count) {
  // Zero on every answer but success, whatever happens below.
  if (count != nullptr) *count = 0;
  return RunExport([&] {
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNoSuchPID;

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeShared, pidText, table);
    if (opened != kResultOK) return opened;
    if (count != nullptr) *count = table->ExtFieldCount();
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL DeleteAppRepoExt(const WCHAR* pid, const WCHAR* name) {
  return RunExport([&] {
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNotAccessible;
    const std::string nameText = Text(name);

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeExclusive, pidText, table);
    if (opened != kResultOK) return opened;
    if (!table->ExtFieldExists(nameText)) return kResultNoSuchExtension;
    table->EditRecord();
    table->SetExtValue(nameText, std::string());
    if (!PostTaken(*table)) return kResultNotAccessible;
    table->Flush(true);
    return kResultOK;
  });
}

}  // extern "C"
