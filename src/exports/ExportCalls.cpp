#include "exports/ExportCalls.h"

#include <limits>
#include <utility>

#include "platform/Platform.h"
#include "exports/InfoString.h"
#include "exports/RepositoryLocation.h"
#include "exports/TextLimits.h"
#include "exports/WideStrUtils.h"

namespace apprepo {
namespace {

// The field whose value is the key of every lookup.
constexpr const char* kPIDFieldName = "PID";

// With Whole the limit is not looked at, so maxLength matters only for Cut.
std::string Answered(std::string text, size_t maxLength, StoredLength length) {
  return length == StoredLength::Cut ? CutStoredText(text, maxLength) : text;
}

}  // namespace

std::string Text(const WCHAR* text) { return TextFromWide(Utf16(text)); }

bool PIDText(const WCHAR* pid, std::string& text) { return ExactTextFromWide(Utf16(pid), text); }

bool ExactText(const WCHAR* text, std::string& out) { return ExactTextFromWide(Utf16(text), out); }

bool ExactTextAt(const WCHAR* const* address, std::string& out) {
  return ExactText(address == nullptr ? nullptr : *address, out);
}

bool FindPID(TAppRepoTable& table, const std::string& pid) { return table.FindBy(kPIDFieldName, Variant(pid)); }

int32_t OpenApplication(RepositoryCall& call, uint32_t openMode, const std::string& pid,
                        std::unique_ptr<TAppRepoTable>& table) {
  // The table reaches the caller even when the PID is not found, and stays open until the caller
  // lets it go. Callers declare the RepositoryCall first, so the table is destroyed before the
  // call that opened it.
  table = call.OpenTable(openMode);
  if (table == nullptr) return kResultNotAccessible;
  return FindPID(*table, pid) ? kResultOK : kResultNoSuchPID;
}

int32_t OpenApplicationToRead(RepositoryCall& call, const WCHAR* pid, std::unique_ptr<TAppRepoTable>& table) {
  std::string pidText;
  // Converted before anything is opened. The changing calls answer kResultNotAccessible for such a
  // PID, while a read reports it as not registered.
  if (!PIDText(pid, pidText)) return kResultNoSuchPID;
  return OpenApplication(call, kOpenModeShared, pidText, table);
}

InstallTexts TextsToInstall(std::string pid, std::string_view version, std::string_view appPath,
                            std::string_view info) {
  InstallTexts texts;
  texts.pid = std::move(pid);
  texts.version = std::string(version);
  // Expanded here, before InstallFault measures it, so the limit applies to the text that is
  // stored.
  texts.path = ExpandWinDrive(std::string(appPath));
  for (size_t slot = 0; slot < texts.values.size(); ++slot) {
    // A name missing from info gives an empty text. InstallAppToRepo stores all six values, so
    // installing again without Main clears the Main stored earlier.
    texts.values[slot] = GetInfoValue(info, kInfoNames[slot]);
  }
  // Main and SvcBin are paths.
  texts.values[1] = ExpandWinDrive(texts.values[1]);
  // Slots 1 and 4 follow kInfoNames. A change of that order must also reach the setters in
  // InstallAppToRepo and the getters in ReadApplication.
  texts.values[4] = ExpandWinDrive(texts.values[4]);
  return texts;
}

std::string InstallFault(const InstallTexts& texts) {
  std::string fault = UpdateFault(texts.pid, texts.version, texts.path);
  // The test of fault in the loop condition skips the values when UpdateFault already found
  // something, and stops at the first value whose length is refused.
  for (size_t slot = 0; slot < texts.values.size() && fault.empty(); ++slot) {
    const std::string length = LengthFault(texts.values[slot], kMaxValueLength);
    if (!length.empty()) fault = std::string("the value ") + kInfoNames[slot] + " " + length;
  }
  return fault;
}

std::string UpdateFault(std::string_view pid, std::string_view version, std::string_view path) {
  if (std::string fault = PIDFault(pid); !fault.empty()) return "the PID " + fault;
  if (std::string fault = LengthFault(version, kMaxVersionLength); !fault.empty()) return "the version " + fault;
  if (std::string fault = LengthFault(path, kMaxPathLength); !fault.empty()) return "the path " + fault;
  return std::string();
}

std::string SetExtFault(std::string_view pid, std::string_view name, std::string_view value) {
  if (std::string fault = PIDFault(pid); !fault.empty()) return "the PID " + fault;
  if (std::string fault = ExtNameFault(name); !fault.empty()) return "the extension name " + fault;
  if (std::string fault = LengthFault(value, kMaxExtValueLength); !fault.empty()) return "the value " + fault;
  return std::string();
}

// The texts are copied out and the table is released on return, so QueryAppRepo fills the caller's
// buffers with the repository already closed. When the opening fails, answer is left as it came.
int32_t ReadApplication(const WCHAR* pid, StoredLength length, ApplicationAnswer& answer) {
  RepositoryCall call;
  std::unique_ptr<TAppRepoTable> table;
  const int32_t opened = OpenApplicationToRead(call, pid, table);
  if (opened != kResultOK) return opened;
  answer.version = Answered(table->GetVer(), kMaxVersionLength, length);
  answer.path = Answered(table->GetAppPath(), kMaxPathLength, length);
  const std::string values[] = {table->GetAppName(), table->GetMain(),   table->GetExccmd(),
                                table->GetSvcID(),   table->GetSvcBin(), table->GetEventPlan()};
  for (size_t slot = 0; slot < answer.values.size(); ++slot) {
    answer.values[slot] = Answered(values[slot], kMaxValueLength, length);
  }
  return kResultOK;
}

std::string FillInfoTemplate(std::string infoTemplate, const ApplicationAnswer& answer) {
  for (size_t slot = 0; slot < answer.values.size(); ++slot) {
    // Each pass works on the last one's result. An empty template with Name "A" and an empty Main
    // becomes "Name=A", then "Name=A;Main=", and so on to six pairs.
    infoTemplate = SetInfoValue(infoTemplate, kInfoNames[slot], answer.values[slot]);
  }
  return infoTemplate;
}

int32_t ReadPIDList(std::string& list) {
  RepositoryCall call;
  // No PID is looked up, so the table is opened directly; list keeps its old content when that
  // fails.
  std::unique_ptr<TAppRepoTable> table = call.OpenTable(kOpenModeShared);
  if (table == nullptr) return kResultNotAccessible;
  // Descending record IDs: the most recently registered application first.
  list = table->PIDList(InfoPairSeparator);
  return kResultOK;
}

int32_t ReadExtValue(const WCHAR* pid, const WCHAR* name, StoredLength length, std::string& value) {
  const std::string nameText = Text(name);
  RepositoryCall call;
  std::unique_ptr<TAppRepoTable> table;
  const int32_t opened = OpenApplicationToRead(call, pid, table);
  if (opened != kResultOK) return opened;
  // Tells an undefined field from an empty value. DeleteAppRepoExt stores an empty text and leaves
  // the field defined, so a later read passes this test.
  if (!table->ExtFieldExists(nameText)) return kResultNoSuchExtension;
  value = Answered(table->GetExtValue(nameText), kMaxExtValueLength, length);
  return kResultOK;
}

// The extension fields belong to the whole table, so the valid indexes do not depend on the PID.
// With three fields, 0 to 2 are read and 3 answers kResultNoSuchExtension.
int32_t ReadExtAt(const WCHAR* pid, int32_t index, StoredLength length, std::string& name, std::string& value) {
  RepositoryCall call;
  std::unique_ptr<TAppRepoTable> table;
  const int32_t opened = OpenApplicationToRead(call, pid, table);
  if (opened != kResultOK) return opened;
  // Signed: a negative index passes and answers two empty texts.
  if (index >= table->ExtFieldCount()) return kResultNoSuchExtension;
  name = Answered(table->ExtNameAt(index), kMaxExtNameLength, length);
  value = Answered(table->ExtValueAt(index), kMaxExtValueLength, length);
  return kResultOK;
}

SizedOutput::SizedOutput(WCHAR* buffer, int32_t capacity, int32_t* needed)
    : buffer_(Utf16(buffer)), capacity_(capacity), needed_(needed) {
  if (needed_ != nullptr) *needed_ = 0;
}

void SizedOutput::Take(std::string_view text) {
  answer_ = AnsiToWide(text);
  // The count adds one for the terminator, so the length must stay below the largest int32_t. The
  // answer "abc" gives 4, counted in UTF-16 units and not in bytes.
  Check(answer_.size() < static_cast<size_t>(std::numeric_limits<int32_t>::max()),
        "SizedOutput: the answer does not fit a count");
  if (needed_ != nullptr) *needed_ = static_cast<int32_t>(answer_.size() + 1);
}

bool SizedOutput::Fits() const {
  // The strict comparison leaves room for the terminator: "abc" fits a capacity of 4 but not 3.
  // The sign is tested first because a negative capacity cast to size_t would become huge and let
  // any answer through.
  return buffer_ == nullptr || (capacity_ > 0 && answer_.size() < static_cast<size_t>(capacity_));
}

void SizedOutput::Write() const {
  // No capacity is passed on, so a prior Fits is what keeps the copy inside the buffer.
  if (buffer_ != nullptr) WideCopyToBuffer(buffer_, answer_);
}

void SizedOutput::Forget() {
  if (needed_ != nullptr) *needed_ = 0;
}

int32_t SizedResult(int32_t result, std::initializer_list<SizedOutput*> outputs) {
  // kResultMoreData keeps the counts, since they tell the caller how large the buffers must be.
  if (result != kResultOK && result != kResultMoreData) {
    for (SizedOutput* output : outputs) output->Forget();
  }
  return result;
}

int32_t WriteWhenAllFit(std::initializer_list<const SizedOutput*> outputs) {
  // Checking comes in a pass of its own, before the first write, so a caller does not get a name
  // without its value when only the value is too long.
  for (const SizedOutput* output : outputs) {
    if (!output->Fits()) return kResultMoreData;
  }
  for (const SizedOutput* output : outputs) output->Write();
  return kResultOK;
}

}  // namespace apprepo
