/*
 * Runs a program through CreateProcess and keeps its process handle open until the destructor,
 * since polling, waiting and reading the exit code need it.
 */
#include "ChildProcess.h"

#include <windows.h>

namespace apprepo::stress {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One argument as the C runtime splits a command line: quoted, with quotes and the backslashes
// before them escaped.
std::string Quoted(const std::string& argument) {
  // Backslashes act as escapes only before a quote, so they are held back until the next character
  // is known: one backslash and a quote become three backslashes and the quote. Those at the end
  // are doubled, or the last would escape the closing quote.
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
  std::string commandLine = Quoted(program);
  for (const std::string& argument : arguments) commandLine += " " + Quoted(argument);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return std::unique_ptr<ChildProcess>(new ChildProcess(reinterpret_cast<intptr_t>(process.hProcess)));
}

ChildProcess::~ChildProcess() {
  if (!ended_) Kill();
  ::CloseHandle(AsHandle(handle_));
}

bool ChildProcess::Ended(int& exitCode) {
  // A timeout of 0 only polls; once the process has ended, Wait returns at once and stores the
  // code.
  if (!ended_ && ::WaitForSingleObject(AsHandle(handle_), 0) == WAIT_OBJECT_0) Wait();
  exitCode = exitCode_;
  return ended_;
}

void ChildProcess::Kill() {
  if (ended_) return;
  ::TerminateProcess(AsHandle(handle_), 1);
  Wait();
  // Replaces the 1 given to TerminateProcess, so that a killed process reads -1 as it does
  // natively.
  exitCode_ = -1;
}

int ChildProcess::Wait() {
  if (ended_) return exitCode_;
  ::WaitForSingleObject(AsHandle(handle_), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(AsHandle(handle_), &code);
  ended_ = true;
  exitCode_ = static_cast<int>(code);
  return exitCode_;
}

void SleepFor(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace apprepo::stress
