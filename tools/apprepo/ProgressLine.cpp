#include "ProgressLine.h"

#include <cstdio>
#include <utility>
// isatty and fileno: POSIX, and in the C runtime that the Windows build links.
#include <unistd.h>

namespace apprepo::cli {
namespace {

// Shows the count after every this many applications.
constexpr size_t kProgressStep = 500;

bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }

}  // namespace

ProgressLine::ProgressLine(std::string what, size_t total)
    : what_(std::move(what)), total_(total), shown_(total >= kProgressMinimum && StandardErrorIsTerminal()) {}

ProgressLine::~ProgressLine() {
  if (!shown_ || width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
}

void ProgressLine::Show(size_t done) {
  if (!shown_ || (done % kProgressStep != 0 && done != total_)) return;
  Print("apprepo: " + what_ + " " + std::to_string(done) + " of " + std::to_string(total_) + " applications");
}

void ProgressLine::Print(const std::string& line) {
  const size_t width = line.size();
  // Blank out what is left of a longer line before.
  std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(width_ > width ? width_ - width : 0), "");
  if (width > width_) width_ = width;
  std::fflush(stderr);
}

}  // namespace apprepo::cli
