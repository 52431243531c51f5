// What the exported functions share: the boundary's text types, the PID's conversion, the opening
// of one application's record, and the reading calls' answers as texts, computed once for the
// calls without a size and for the sized ones.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <initializer_list>
#include <string>
#include <string_view>

#include "VNAppRepo.h"
#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryCall.h"

namespace apprepo {

static_assert(sizeof(WCHAR) == sizeof(char16_t), "the boundary's UTF-16 unit");

// The answer of a sized call whose buffer is too small (the value of Windows' ERROR_MORE_DATA).
inline constexpr int32_t kResultMoreData = VNAPPREPO_RESULT_MORE_DATA;

// The boundary's WCHAR is wchar_t on Windows and char16_t elsewhere; both are UTF-16 units.
inline const char16_t* Utf16(const WCHAR* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* Utf16(WCHAR* text) { return reinterpret_cast<char16_t*>(text); }
inline const char16_t* const* Utf16At(const WCHAR* const* address) {
  return reinterpret_cast<const char16_t* const*>(address);
}
inline char16_t* const* Utf16Buffer(WCHAR* const* buffer) { return reinterpret_cast<char16_t* const*>(buffer); }

// The caller's text in the thread's ANSI code page.
std::string Text(const WCHAR* text);

// The PID in the ANSI code page; false when the code page cannot hold it exactly. Such a PID is
// never registered: two of them would become one application.
bool PIDText(const WCHAR* pid, std::string& text);
// The caller's text of a changing call in the thread's ANSI code page, when it converts exactly
// (a lone surrogate, or a character the code page lacks, does not); a null text is the empty one.
bool ExactText(const WCHAR* text, std::string& out);
// ExactText of the text the caller's variable at address points to; empty when either is null.
bool ExactTextAt(const WCHAR* const* address, std::string& out);

// The table with the open mode, past the gate, and the PID's record selected: kResultOK, or the
// answer the call ends with (kResultNotAccessible, kResultNoSuchPID).
int32_t OpenApplication(RepositoryCall& call, uint32_t openMode, const std::string& pid,
                        std::unique_ptr<TAppRepoTable>& table);
// A reading call's start: the caller's PID converted (one the code page cannot hold is no
// registered PID), the table shared, the PID's record selected. As OpenApplication.
int32_t OpenApplicationToRead(RepositoryCall& call, const WCHAR* pid, std::unique_ptr<TAppRepoTable>& table);

// Selects the PID's record; true when it is registered.
bool FindPID(TAppRepoTable& table, const std::string& pid);

// The info-string names of the six descriptive values, in the order they are read and written.
inline constexpr std::array<const char*, 6> kInfoNames = {"Name", "Main", "Exccmd", "SvcID", "SvcBin", "EventPlan"};

// The texts InstallAppToRepo stores, 8-bit with "%WinDrive%" expanded where it is.
struct InstallTexts {
  std::string pid, version, path;
  std::array<std::string, 6> values;  // in kInfoNames order
};
// The texts of InstallAppToRepo's arguments, given in 8-bit: the info string read as it reads it.
InstallTexts TextsToInstall(std::string pid, std::string_view version, std::string_view appPath,
                            std::string_view info);
// Empty when the register keeps the texts, else the reason naming the first one that breaks a
// rule ("the PID is empty").
std::string InstallFault(const InstallTexts& texts);
// The same for UpdateAppRepo's (version and path as it stores them) and SetAppRepoExt's.
std::string UpdateFault(std::string_view pid, std::string_view version, std::string_view path);
std::string SetExtFault(std::string_view pid, std::string_view name, std::string_view value);

// What QueryAppRepo answers, as stored.
struct ApplicationAnswer {
  std::string version, path;
  std::array<std::string, 6> values;  // in kInfoNames order
};

// How the reading calls answer a text stored beyond its limit: the calls without a size cut it,
// the sized ones answer it whole.
enum class StoredLength { Cut, Whole };

// Reads the application's answer; kResultOK, or the answer the call ends with.
int32_t ReadApplication(const WCHAR* pid, StoredLength length, ApplicationAnswer& answer);
// The caller's template with the six values set, as QueryAppRepo writes it back.
std::string FillInfoTemplate(std::string infoTemplate, const ApplicationAnswer& answer);
// Every PID, each followed by ";", the most recently registered first; kResultOK or -1.
int32_t ReadPIDList(std::string& list);
// The extension's value for the PID; kResultOK, or the answer the call ends with.
int32_t ReadExtValue(const WCHAR* pid, const WCHAR* name, StoredLength length, std::string& value);
// The index-th extension field's full name and value for the PID (both empty for a negative
// index); kResultOK, or the answer the call ends with.
int32_t ReadExtAt(const WCHAR* pid, int32_t index, StoredLength length, std::string& name, std::string& value);

// One output of a sized call: the caller's buffer, its capacity in characters and the count the
// answer needs, terminator included. The count reads 0 from the start until an answer is taken.
class SizedOutput {
 public:
  SizedOutput(WCHAR* buffer, int32_t capacity, int32_t* needed);
  // The answer, converted now; its count is set. Raises when the count would pass 2^31 - 1.
  void Take(std::string_view text);
  // A null buffer is not wanted and never too small.
  bool Fits() const;
  // Writes the answer and its terminator. Requires: Fits.
  void Write() const;
  // The count reads 0 again: the call answers neither kResultOK nor kResultMoreData.
  void Forget();

 private:
  char16_t* buffer_;
  int32_t capacity_;
  int32_t* needed_;
  std::u16string answer_;
};

// Writes every output when each fits and answers kResultOK; otherwise writes none and answers
// kResultMoreData.
int32_t WriteWhenAllFit(std::initializer_list<const SizedOutput*> outputs);
// The call's result; every count reads 0 unless it is kResultOK or kResultMoreData.
int32_t SizedResult(int32_t result, std::initializer_list<SizedOutput*> outputs);

}  // namespace apprepo
