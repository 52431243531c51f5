// Who may change the register's folder: the checks a process that administers the machine makes
// before it uses the folder, and the access lists of the files it makes there.
#include <atomic>
#include <memory>

#include "platform/FileFaults.h"
#include "platform/Platform.h"
#include "platform/win32/FolderSecurity.h"
#include "platform/win32/WinApi.h"

#include <aclapi.h>
#include <sddl.h>

namespace apprepo {
namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The token's user and whether it runs elevated or as SYSTEM; read once, a process's token
// does not change that.
struct ProcessAccount {
  bool administers = false;
  std::unique_ptr<unsigned char[]> user;  // a TOKEN_USER
};

ProcessAccount ReadProcessAccount() {
  ProcessAccount account;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return account;
  const OwnedHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD length = 0;
  if (::GetTokenInformation(raw, TokenElevation, &elevation, sizeof elevation, &length)) {
    account.administers = elevation.TokenIsElevated != 0;
  }
  ::GetTokenInformation(raw, TokenUser, nullptr, 0, &length);
  if (length > 0) {
    account.user = std::make_unique<unsigned char[]>(length);
    if (!::GetTokenInformation(raw, TokenUser, account.user.get(), length, &length)) {
      account.user.reset();
    } else if (::IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(account.user.get())->User.Sid, WinLocalSystemSid)) {
      account.administers = true;  // SYSTEM's token is not marked elevated
    }
  }
  return account;
}

const ProcessAccount& Account() {
  static const ProcessAccount account = ReadProcessAccount();
  return account;
}

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// An owner an elevated process may trust: the Administrators and SYSTEM, whom no other user
// can make an owner; and the process's own user, since a folder another user made cannot be
// given to it without the privilege to take ownership.
bool TrustedOwner(PSID owner) {
  if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid)) return true;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(Account().user.get());
  return user != nullptr && ::EqualSid(owner, user->User.Sid);
}

// The folder's owner judged; the folder itself opened, never what a link in its place leads to.
FolderRefusal OwnerRefusal(const std::string& folder) {
  const OwnedHandle handle(::CreateFileW(WidePath(folder).c_str(), READ_CONTROL,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return FolderRefusal::OwnerUnknown;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &descriptor);
  const LocalMemory held(descriptor);
  if (result != ERROR_SUCCESS || owner == nullptr) return FolderRefusal::OwnerUnknown;
  return TrustedOwner(owner) ? FolderRefusal::None : FolderRefusal::ForeignOwner;
}

// Files have no children: the folder's rules without inheritance.
constexpr const wchar_t* kProtectedFileRules = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

}  // namespace

bool AdministersMachine() { return Account().administers; }

FolderCheck CheckFolderForWriting(const std::string& path) {
  if (!AdministersMachine()) return {};
  size_t end = path.size();
  while (end > 0 && !IsSlash(path[end - 1])) --end;
  if (end == 0) return {};
  // The folder first (its owner too), then each one above it; "C:" and "\\server\share" end it.
  bool first = true;
  while (end > 0) {
    while (end > 0 && IsSlash(path[end - 1])) --end;
    const std::string folder = path.substr(0, end);
    if (folder.empty() || folder.back() == ':') break;
    const faults::Verdict verdict = faults::Consult({faults::FileOp::FolderCheck, folder});
    if (verdict.kind == faults::Verdict::ReparsePoint) return {FolderRefusal::ReparsePoint, folder};
    const DWORD attributes = ::GetFileAttributesW(WidePath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      // Nothing is made in a missing folder; above a share's root nothing more can be asked.
      if (!Missing(error) && first) return {FolderRefusal::OwnerUnknown, folder};
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return {FolderRefusal::ReparsePoint, folder};
    } else if (first) {
      if (verdict.kind == faults::Verdict::ForeignOwner) return {FolderRefusal::ForeignOwner, folder};
      if (const FolderRefusal refusal = OwnerRefusal(folder); refusal != FolderRefusal::None) return {refusal, folder};
    }
    first = false;
    while (end > 0 && !IsSlash(path[end - 1])) --end;
  }
  return {};
}

ProtectedFileRules::ProtectedFileRules() {
  if (!AdministersMachine()) return;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFileRules, SDDL_REVISION_1, &descriptor, nullptr)) {
    return;
  }
  descriptor_ = descriptor;
  attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
}

ProtectedFileRules::~ProtectedFileRules() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

bool CopyProtectedRules(HANDLE from, const std::string& toPath) {
  PACL rules = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &rules, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const LocalMemory held(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) return false;
  // Inherited rules the new file inherits from the same folder by itself.
  if ((control & SE_DACL_PROTECTED) == 0 || rules == nullptr) return true;
  // Rules are no data: a handle for them alone passes whatever sharing the file was made with.
  const OwnedHandle to(::CreateFileW(WidePath(toPath).c_str(), WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (to.get() == INVALID_HANDLE_VALUE) return false;
  return ::SetSecurityInfo(to.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, rules, nullptr) == ERROR_SUCCESS;
}

}  // namespace apprepo
