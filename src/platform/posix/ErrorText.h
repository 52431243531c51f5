// The system's reason for an errno value, in the words the library reports.
#pragma once

#include <string>

namespace apprepo {

// strerror's text, except that a lock refused by the sharing emulation reads as a sharing violation.
std::string ErrorText(int error);

}  // namespace apprepo
