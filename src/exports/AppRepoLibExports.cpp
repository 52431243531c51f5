// The ten exported functions. Each converts its arguments, passes the access gate, opens the
// repository for this call alone, does its work on one record and releases everything. A
// changing call refuses a text the register does not keep before it opens anything.
#include "VNAppRepo.h"

#include <memory>
#include <optional>
#include <string>

#include "apprepo/AppRepoTable.h"
#include "apprepo/ChangeLog.h"
#include "exports/ExportCalls.h"
#include "exports/InfoString.h"
#include "exports/RepositoryCall.h"
#include "exports/RepositoryLocation.h"
#include "exports/TextLimits.h"
#include "exports/WideStrUtils.h"

using namespace apprepo;

namespace {

// The PID of a changing call: one the register can keep and the PID list can carry.
bool ChangeablePID(const WCHAR* pid, std::string& text) { return PIDText(pid, text) && PIDFault(text).empty(); }

// The committed change's line in the log, while the call still holds the register alone.
void Record(const RepositoryCall& call, const TAppRepoTable& table, ChangeEntry entry) {
  AppendChange(call.Path(), table.Table().GetFileHandle(), entry);
}

}  // namespace

extern "C" {

int32_t VNAPPREPO_CALL InstallAppToRepo(const WCHAR* pid, const WCHAR* version, const WCHAR* appPath,
                                        const WCHAR* const* info) {
  return RunExport([&] {
    std::string pidText;
    std::string versionText, pathText, infoText;
    if (!PIDText(pid, pidText) || !ExactText(version, versionText) || !ExactText(appPath, pathText) ||
        !ExactTextAt(info, infoText)) {
      return kResultNotAccessible;
    }
    const InstallTexts texts = TextsToInstall(pidText, versionText, pathText, infoText);
    if (!InstallFault(texts).empty()) return kResultNotAccessible;

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table = call.OpenTable(kOpenModeExclusive);
    if (table == nullptr) return kResultNotAccessible;
    std::optional<std::string> oldVersion;
    if (FindPID(*table, pidText)) {
      oldVersion = table->GetVer();
      table->EditRecord();
    } else {
      table->NewRecord();
      table->SetPID(pidText);
    }
    table->SetVer(texts.version);
    table->SetAppPath(texts.path);
    table->SetAppName(texts.values[0]);
    table->SetMain(texts.values[1]);
    table->SetExccmd(texts.values[2]);
    table->SetSvcID(texts.values[3]);
    table->SetSvcBin(texts.values[4]);
    table->SetEventPlan(texts.values[5]);
    if (!PostTaken(*table)) return kResultNotAccessible;
    CommitChange(*table);
    Record(call, *table, {kActionInstall, pidText, oldVersion, texts.version, {}, {}});
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL UpdateAppRepo(const WCHAR* pid, const WCHAR* version, const WCHAR* appPath) {
  return RunExport([&] {
    std::string pidText;
    std::string versionText, pathText;
    if (!PIDText(pid, pidText) || !ExactText(version, versionText) || !ExactText(appPath, pathText)) {
      return kResultNotAccessible;
    }
    pathText = ExpandWinDrive(pathText);
    if (!UpdateFault(pidText, versionText, pathText).empty()) return kResultNotAccessible;

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeExclusive, pidText, table);
    if (opened != kResultOK) return opened;
    const std::string oldVersion = table->GetVer();
    table->EditRecord();
    table->SetVer(versionText);
    table->SetAppPath(pathText);
    if (!PostTaken(*table)) return kResultNotAccessible;
    CommitChange(*table);
    Record(call, *table, {kActionUpdate, pidText, oldVersion, versionText, {}, {}});
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL DeleteAppRepo(const WCHAR* pid) {
  return RunExport([&] {
    // Any PID the code page holds: an entry stored before the rules can still be removed.
    std::string pidText;
    if (!PIDText(pid, pidText)) return kResultNotAccessible;

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeExclusive, pidText, table);
    if (opened != kResultOK) return opened;
    const std::string oldVersion = table->GetVer();
    if (!DeleteTaken(*table)) return kResultNotAccessible;
    CommitChange(*table);
    Record(call, *table, {kActionRemove, pidText, oldVersion, {}, {}, {}});
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL QueryAppRepo(const WCHAR* pid, WCHAR** version, WCHAR** appPath, WCHAR** info) {
  return RunExport([&] {
    ApplicationAnswer answer;
    const int32_t read = ReadApplication(pid, StoredLength::Cut, answer);
    if (read != kResultOK) return read;
    WriteTextToBuffer(Utf16Buffer(version), answer.version);
    WriteTextToBuffer(Utf16Buffer(appPath), answer.path);
    // The template is read only now: the caller may have handed one buffer for several outputs.
    WriteTextToBuffer(Utf16Buffer(info), FillInfoTemplate(TextFromWideAt(Utf16At(info)), answer));
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL GetAppRepoPIDList(WCHAR** list) {
  return RunExport([&] {
    std::string text;
    const int32_t read = ReadPIDList(text);
    if (read != kResultOK) return read;
    WriteTextToBuffer(Utf16Buffer(list), text);
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL SetAppRepoExt(const WCHAR* pid, const WCHAR* name, const WCHAR* value) {
  return RunExport([&] {
    std::string pidText;
    std::string nameText, valueText;
    if (!PIDText(pid, pidText) || !ExactText(name, nameText) || !ExactText(value, valueText)) {
      return kResultNotAccessible;
    }
    if (!SetExtFault(pidText, nameText, valueText).empty()) return kResultNotAccessible;

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table = call.OpenTable(kOpenModeExclusive);
    if (table == nullptr) return kResultNotAccessible;
    if (!table->ExtFieldExists(nameText)) {
      // The field is defined for every record, before the PID is known to be registered. The
      // table goes on with the rewritten file, which it still holds: another program cannot come
      // in between and make the call fail with its field defined.
      table->AddExtField(nameText);
      if (!table->Table().IsOpen()) return kResultNotAccessible;
      // Committed by its rewrite, whatever the call answers next.
      if (table->ExtFieldExists(nameText)) Record(call, *table, {kActionFieldDefine, {}, {}, {}, nameText, {}});
    }
    if (!FindPID(*table, pidText)) return kResultNoSuchPID;
    // A name that cannot be a field name, or a schema that is full, stored nothing.
    if (!table->ExtFieldExists(nameText)) return kResultNoSuchExtension;
    table->EditRecord();
    table->SetExtValue(nameText, valueText);
    if (!PostTaken(*table)) return kResultNotAccessible;
    CommitChange(*table);
    Record(call, *table, {kActionExtSet, pidText, {}, {}, nameText, {}});
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL GetAppRepoExt(const WCHAR* pid, const WCHAR* name, WCHAR** value) {
  return RunExport([&] {
    std::string text;
    const int32_t read = ReadExtValue(pid, name, StoredLength::Cut, text);
    if (read != kResultOK) return read;
    WriteTextToBuffer(Utf16Buffer(value), text);
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL GetAppRepoExtA(const WCHAR* pid, int32_t index, WCHAR** name, WCHAR** value) {
  return RunExport([&] {
    std::string nameText, valueText;
    const int32_t read = ReadExtAt(pid, index, StoredLength::Cut, nameText, valueText);
    if (read != kResultOK) return read;
    WriteTextToBuffer(Utf16Buffer(name), nameText);
    WriteTextToBuffer(Utf16Buffer(value), valueText);
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL GetAppRepoExtCount(const WCHAR* pid, int32_t* count) {
  // Zero on every answer but success, whatever happens below.
  if (count != nullptr) *count = 0;
  return RunExport([&] {
    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplicationToRead(call, pid, table);
    if (opened != kResultOK) return opened;
    if (count != nullptr) *count = table->ExtFieldCount();
    return kResultOK;
  });
}

int32_t VNAPPREPO_CALL DeleteAppRepoExt(const WCHAR* pid, const WCHAR* name) {
  return RunExport([&] {
    std::string pidText;
    if (!ChangeablePID(pid, pidText)) return kResultNotAccessible;
    const std::string nameText = Text(name);

    RepositoryCall call;
    std::unique_ptr<TAppRepoTable> table;
    const int32_t opened = OpenApplication(call, kOpenModeExclusive, pidText, table);
    if (opened != kResultOK) return opened;
    if (!table->ExtFieldExists(nameText)) return kResultNoSuchExtension;
    table->EditRecord();
    table->SetExtValue(nameText, std::string());
    if (!PostTaken(*table)) return kResultNotAccessible;
    CommitChange(*table);
    Record(call, *table, {kActionExtClear, pidText, {}, {}, nameText, {}});
    return kResultOK;
  });
}

}  // extern "C"
