// A count of the work done, kept up to date on one line of standard error while a long export or
// import runs, and only when standard error is a terminal: a log or a pipe gets nothing.
#pragma once

#include <cstddef>
#include <string>

namespace apprepo::cli {

// Fewer applications than this take no time worth showing.
inline constexpr size_t kProgressMinimum = 2000;

class ProgressLine {
 public:
  // what names the work ("exporting"); total is the number of applications.
  ProgressLine(std::string what, size_t total);
  // Takes the line away again.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows done of total now and then.
  void Show(size_t done);

 private:
  void Print(const std::string& line);

  std::string what_;
  size_t total_;
  bool shown_;
  size_t width_ = 0;  // of the longest line printed, to blank it out
};

}  // namespace apprepo::cli
