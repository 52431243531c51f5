// Arbitrary text read as an export document, as `apprepo import` reads a user's file: it is
// refused with a reason or taken, never a crash; and what is taken writes back as a document that
// reads to the same register.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "RegisterDocument.h"

namespace {

using apprepo::cli::Application;
using apprepo::cli::Register;

bool Same(const Register& a, const Register& b) {
  if (a.extensionFields != b.extensionFields || a.applications.size() != b.applications.size()) return false;
  for (size_t i = 0; i < a.applications.size(); ++i) {
    const Application& x = a.applications[i];
    const Application& y = b.applications[i];
    if (x.pid != y.pid || x.version != y.version || x.path != y.path || x.info != y.info) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Register content;
  std::string reason;
  if (!apprepo::cli::ParseRegister(text, content, reason)) {
    if (reason.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  Register again;
  if (!apprepo::cli::ParseRegister(apprepo::cli::RegisterText(content), again, reason) || !Same(content, again)) {
    std::abort();
  }
  return 0;
}
