// log and watch: the register's changes, as its change log records them.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ChangeLogRead.h"
#include "CliText.h"
#include "Commands.h"
#include "apprepo/ChangeLog.h"
#include "apprepo/ChangeWatch.h"
#include "exports/RepositoryLocation.h"

namespace apprepo::cli {
namespace {

constexpr const char* kTimeFormats = "YYYY-MM-DD, YYYY-MM-DDTHH:MM, YYYY-MM-DDTHH:MM:SS or YYYY-MM-DDTHH:MM:SS.mmm, UTC";

struct LogArguments {
  std::vector<std::string> pids;
  std::string since, until, action;
  bool json = false;
};

struct WatchArguments {
  bool json = false;
  int64_t count = 0;
  int64_t timeout = -1;
};

void PrintEntry(const Json& entry, bool json) {
  if (json) {
    PrintJson(entry);
  } else {
    PrintLine(EntryText(entry));
  }
}

std::string Text(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A --since or --until time as the log writes it; a usage error naming the formats otherwise.
std::string TimeArgument(const char* option, const std::string& text) {
  const std::optional<std::string> time = LogTime(text);
  if (!time) throw UnstorableArgument(std::string("log: ") + option + " \"" + Utf8Argument(text) +
                                      "\" is no time (expected " + kTimeFormats + ")");
  return *time;
}

int Log(const LogArguments& a) {
  const std::string since = a.since.empty() ? std::string() : TimeArgument("--since", a.since);
  const std::string until = a.until.empty() ? std::string() : TimeArgument("--until", a.until);
  const ChangeLogContent content = ReadChangeLog(ChangeLogPath(GetRepositoryPath()));
  for (const Json& entry : content.entries) {
    const std::string time = Text(entry, "time");
    if (!since.empty() && time < since) continue;
    if (!until.empty() && time >= until) continue;
    if (!a.action.empty() && Text(entry, "action") != a.action) continue;
    if (!a.pids.empty() && std::find(a.pids.begin(), a.pids.end(), Text(entry, "pid")) == a.pids.end()) continue;
    PrintEntry(entry, a.json);
  }
  std::fflush(stdout);
  if (content.skipped > 0) {
    PrintError("log: " + std::to_string(content.skipped) + " damaged " +
               (content.skipped == 1 ? "entry" : "entries") + " skipped");
  }
  return kExitOK;
}

int Watch(const WatchArguments& a) {
  const std::string registerPath = GetRepositoryPath();
  ChangeWaiter waiter(registerPath);
  if (!waiter.IsWatching()) {
    PrintError("watch: the register's folder cannot be watched (" + AnsiToUtf8(HostPath(registerPath)) + ")");
    return kExitNotAccessible;
  }
  const uint32_t wait = a.timeout < 0 ? FolderWatch::kForever : static_cast<uint32_t>(std::min<int64_t>(a.timeout, 0xFFFFFFFE));
  int64_t seen = 0;
  std::vector<std::string> lines;
  for (;;) {
    const ChangeWaiter::Result result = waiter.Wait(wait, lines);
    if (result == ChangeWaiter::Result::Timeout) return kExitOK;
    if (result == ChangeWaiter::Result::Failed) {
      PrintError("watch: waiting for the register's changes failed");
      return kExitNotAccessible;
    }
    for (const std::string& line : lines) {
      // A damaged line is no change to show.
      if (const std::optional<Json> entry = ParseChangeLogLine(line)) PrintEntry(*entry, a.json);
    }
    std::fflush(stdout);
    seen += static_cast<int64_t>(lines.size());
    if (a.count > 0 && seen >= a.count) return kExitOK;
  }
}

}  // namespace

void AddLogCommands(CLI::App& app, CommandOutcome& outcome) {
  const auto log = std::make_shared<LogArguments>();
  CLI::App* logCommand =
      app.add_subcommand("log", "the register's changes, oldest first: when, what, and by whom (the change log)");
  logCommand->footer(std::string("TIME is ") + kTimeFormats +
                     ". Each line: time, action, PID, versions, field, user and program. The log\n"
                     "keeps one older generation once it passes 1 MiB; a damaged line is skipped and counted on stderr.\n\n" +
                     app.get_footer());
  logCommand->add_option("PID", log->pids, "only the changes of these applications");
  logCommand->add_option("--since", log->since, "only changes at or after TIME");
  logCommand->add_option("--until", log->until, "only changes before TIME");
  logCommand->add_option("--action", log->action,
                         "only this action: install, update, remove, ext-set, ext-clear, field-define, import, compact, restore");
  logCommand->add_flag("--json", log->json, "each change as its line of JSON (schemas/log-entry.schema.json)");
  logCommand->callback([&outcome, log] { outcome.exitCode = Log(*log); });

  const auto watch = std::make_shared<WatchArguments>();
  CLI::App* watchCommand = app.add_subcommand(
      "watch", "print each change of the register as it is committed, by any program, until interrupted");
  watchCommand->add_flag("--json", watch->json, "each change as its line of JSON (schemas/log-entry.schema.json)");
  watchCommand->add_option("--count", watch->count, "stop after N changes")->check(CLI::PositiveNumber);
  watchCommand->add_option("--timeout", watch->timeout, "stop when no change comes for MS milliseconds")
      ->check(CLI::NonNegativeNumber);
  watchCommand->callback([&outcome, watch] { outcome.exitCode = Watch(*watch); });
}

}  // namespace apprepo::cli
