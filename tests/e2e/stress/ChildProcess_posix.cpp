/*
 * Starts a program by fork and exec and follows it by pid; the outcome is kept in ended_ and
 * exitCode_, because a finished child can be reaped just once.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace apprepo::stress {
namespace {

int CodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  // When execv fails the child leaves with 127, so Start still returns an object and Wait reports
  // 127; null means that fork failed.
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  if (!ended_) Kill();
}

bool ChildProcess::Ended(int& exitCode) {
  if (!ended_) {
    int status = 0;
    // With WNOHANG waitpid gives 0 while the child still runs, so status counts only once the pid
    // comes back.
    if (::waitpid(static_cast<pid_t>(handle_), &status, WNOHANG) == static_cast<pid_t>(handle_)) {
      ended_ = true;
      exitCode_ = CodeOf(status);
    }
  }
  exitCode = exitCode_;
  return ended_;
}

void ChildProcess::Kill() {
  if (ended_) return;
  ::kill(static_cast<pid_t>(handle_), SIGKILL);
  Wait();
}

int ChildProcess::Wait() {
  if (ended_) return exitCode_;
  int status = 0;
  // A signal that interrupts the wait must not pass for the child's end.
  while (::waitpid(static_cast<pid_t>(handle_), &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  exitCode_ = CodeOf(status);
  return exitCode_;
}

void SleepFor(int milliseconds) { ::usleep(static_cast<useconds_t>(milliseconds) * 1000); }

}  // namespace apprepo::stress
