// The turnstile mutexes of waiting opens.
#include "platform/win32/Turnstile.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/win32/InjectedFault.h"

#include <sddl.h>

namespace apprepo {
namespace {

// Waiting needs SYNCHRONIZE and MUTEX_MODIFY_STATE (to release), which is all that anyone but
// SYSTEM and the administrators gets: no user can change the mutex's access rules.
constexpr DWORD kWaitAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;
constexpr const wchar_t* kTurnstileRules = L"D:P(A;;0x001F0001;;;SY)(A;;0x001F0001;;;BA)(A;;0x00100001;;;WD)";

HANDLE OpenOrCreate(const std::wstring& name) {
  HANDLE mutex = ::OpenMutexW(kWaitAccess, FALSE, name.c_str());
  if (mutex != nullptr || ::GetLastError() == ERROR_ACCESS_DENIED) return mutex;
  PSECURITY_DESCRIPTOR rules = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kTurnstileRules, SDDL_REVISION_1, &rules, nullptr)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, rules, FALSE};
  mutex = ::CreateMutexExW(&attributes, name.c_str(), 0, kWaitAccess);
  ::LocalFree(rules);
  return mutex;
}

}  // namespace

std::string TurnstileName(const std::string& path) {
  // FNV-1a of the path, upper-cased as Windows compares names.
  uint64_t hash = 1469598103934665603ull;
  for (const char c : path) {
    hash ^= static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c == '/' ? '\\' : c);
    hash *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "Global\\VNAppRepo.Turnstile.%016llx", static_cast<unsigned long long>(hash));
  return name;
}

HANDLE TurnstileOf(const std::string& path) {
  static std::mutex lock;
  static std::map<std::string, HANDLE> turnstiles;
  const std::lock_guard<std::mutex> held(lock);
  const auto found = turnstiles.find(path);
  if (found != turnstiles.end()) return found->second;
  // Global only, so that services and users queue together; a Local one would be a queue apart.
  if (InjectedFailure({faults::FileOp::Turnstile, path})) return nullptr;
  HANDLE turnstile = OpenOrCreate(WidePath(TurnstileName(path)));
  // A refusal is not kept: the mutex's maker may be gone the next time.
  if (turnstile != nullptr) turnstiles.emplace(path, turnstile);
  return turnstile;
}

}  // namespace apprepo
