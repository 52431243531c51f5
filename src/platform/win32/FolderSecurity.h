// The access lists of the register's files, for the platform's opens and creates.
#pragma once

#include <string>

#include "platform/win32/WinApi.h"

namespace apprepo {

// True when the process runs elevated or as SYSTEM.
bool AdministersMachine();

// The security attributes a file made by this process gets: a protected list (SYSTEM and the
// Administrators full control, Users read) for a process that administers the machine, the
// folder's inherited rules (null) for any other.
class ProtectedFileRules {
 public:
  ProtectedFileRules();
  ~ProtectedFileRules();
  ProtectedFileRules(const ProtectedFileRules&) = delete;
  ProtectedFileRules& operator=(const ProtectedFileRules&) = delete;
  SECURITY_ATTRIBUTES* Attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Gives the file at toPath the access list of from where that is one of its own (protected);
// true when done or nothing was to be done.
bool CopyProtectedRules(HANDLE from, const std::string& toPath);

}  // namespace apprepo
