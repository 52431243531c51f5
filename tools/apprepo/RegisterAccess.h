// The whole register read for a command, under the same sharing rules as the exported functions.
#pragma once

#include "RegisterDocument.h"

namespace apprepo::cli {

// Reads every application through the access gate and one table opened with sharing, as the
// reading exports do (writers wait meanwhile, so the content is one state of the register). False
// with the failure printed and its exit code in exitCode. With showProgress a long read shows
// its count on a terminal.
bool LoadRegister(Register& content, bool showProgress, int& exitCode);

}  // namespace apprepo::cli
