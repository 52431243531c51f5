// What a register holds, read as the application sees it, for comparing a register after a fault
// with the register before and after a clean run of the call.
#pragma once

#include <string>
#include <vector>

namespace apprepo::faulttest {

struct RegisterImage {
  bool opened = false;                 // the engine opened it and found it consistent
  std::vector<std::string> extFields;  // the extension fields, in schema order
  std::vector<std::string> records;    // one line per application (its nine values and every
                                       // extension value that is set), ascending record IDs

  bool operator==(const RegisterImage&) const = default;
};

// Opens the register at the (Windows) path as a reading call does, so recovery runs, and reads it
// whole through one table object.
RegisterImage ReadRegister(const std::string& path);
// Opens the register as a reading call does and closes it again: true when the engine finds it
// consistent and it holds the nine fields.
bool RegisterOpens(const std::string& path);
// A short description of the difference, for messages.
std::string Difference(const RegisterImage& expected, const RegisterImage& actual);

}  // namespace apprepo::faulttest
