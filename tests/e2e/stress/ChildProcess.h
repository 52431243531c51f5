// A program started by the stress controller, which it may kill at any moment: SIGKILL natively,
// TerminateProcess on Windows. The process is killed and reaped when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace apprepo::stress {

class ChildProcess {
 public:
  // Starts the program with the arguments; null when it cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True once the process has ended; exitCode then holds its exit code (-1 when killed by a signal).
  bool Ended(int& exitCode);
  // Kills the process at once, wherever it is, and waits until it is gone.
  void Kill();
  // Waits until the process ends; its exit code.
  int Wait();

 private:
  explicit ChildProcess(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;  // a pid or a process HANDLE
  bool ended_ = false;
  int exitCode_ = 0;
};

// Suspends the caller for the milliseconds.
void SleepFor(int milliseconds);

}  // namespace apprepo::stress
