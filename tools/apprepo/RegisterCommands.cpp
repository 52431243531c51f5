// The commands that read and change the register, each one call (or a few) of the library's
// exported functions.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "ChangeLogRead.h"
#include "CliText.h"
#include "Commands.h"
#include "ListFormat.h"
#include "RegisterAccess.h"
#include "VNAppRepo.h"
#include "exports/ExportCalls.h"
#include "exports/InfoString.h"
#include "exports/RepositoryLocation.h"
#include "exports/TextLimits.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

// What the library puts in front of every extension field's name.
constexpr std::string_view kExtensionPrefix = "ext_";

// The name=value pairs of an info string, values unescaped, empty pieces skipped.
std::vector<std::pair<std::string, std::string>> InfoPairs(std::string_view info) {
  std::vector<std::string> pieces;
  SplitText(info, InfoPairSeparator, pieces);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& piece : pieces) {
    const size_t separator = piece.find(InfoValueSeparator);
    if (separator == std::string::npos) {
      pairs.emplace_back(std::string(), UnescapeInfoValue(piece));
    } else {
      pairs.emplace_back(piece.substr(0, separator), UnescapeInfoValue(piece.substr(separator + 1)));
    }
  }
  return pairs;
}

// The PIDs of a list answer: each one is followed by the pair separator.
std::vector<std::string> PIDsOf(std::string_view list) {
  std::vector<std::string> pids;
  size_t start = 0;
  for (size_t end = list.find(InfoPairSeparator); end != std::string_view::npos;
       end = list.find(InfoPairSeparator, start)) {
    pids.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  if (start < list.size()) pids.emplace_back(list.substr(start));
  return pids;
}

std::string_view WithoutExtensionPrefix(std::string_view name) {
  return name.substr(0, kExtensionPrefix.size()) == kExtensionPrefix ? name.substr(kExtensionPrefix.size())
                                                                      : name;
}

// "Name: value", or "Name:" for an empty value.
std::string Labelled(const std::string& label, const std::string& value) {
  return value.empty() ? label + ":" : label + ": " + value;
}

// The arguments every command may take; each command uses those it declares.
struct Arguments {
  std::string pid, version, path, info, name, value, infoTemplate, pattern, format;
  std::vector<std::string> pids;
  bool json = false;
  bool longForm = false;
  bool nulSeparated = false;  // -0: raw values, each line ended by a NUL, for scripts
};

// Adds a command whose callback runs body over the parsed arguments.
template <class Body>
CLI::App* AddCommand(CLI::App& parent, const char* name, const char* description, CommandOutcome& outcome,
                     const std::shared_ptr<Arguments>& arguments, Body body) {
  CLI::App* command = parent.add_subcommand(name, description);
  command->callback([&outcome, arguments, body] { outcome.exitCode = body(*arguments); });
  return command;
}

void AddPID(CLI::App* command, Arguments& arguments) {
  command->add_option("PID", arguments.pid, "the application's product ID")->required();
}

// Prints why the register does not keep the arguments, as the library would refuse them with -1
// and no reason; false when it does keep them.
bool Refused(const std::string& fault, int& exitCode) {
  if (fault.empty()) return false;
  PrintError(AnsiToUtf8(fault) + "; nothing was changed");
  exitCode = kExitUsage;
  return true;
}

int Install(const Arguments& a) {
  int exitCode = kExitOK;
  if (Refused(InstallFault(TextsToInstall(a.pid, a.version, a.path, a.info)), exitCode)) return exitCode;
  const WideText pid = WideArgument(a.pid), version = WideArgument(a.version), path = WideArgument(a.path),
                 info = WideArgument(a.info);
  const WCHAR* infoText = info.data();
  return ReportResult(InstallAppToRepo(pid.data(), version.data(), path.data(), &infoText), Utf8Argument(a.pid));
}

int Update(const Arguments& a) {
  int exitCode = kExitOK;
  if (Refused(UpdateFault(a.pid, a.version, ExpandWinDrive(a.path)), exitCode)) return exitCode;
  const WideText pid = WideArgument(a.pid), version = WideArgument(a.version), path = WideArgument(a.path);
  return ReportResult(UpdateAppRepo(pid.data(), version.data(), path.data()), Utf8Argument(a.pid));
}

int Remove(const Arguments& a) {
  return ReportResult(DeleteAppRepo(WideArgument(a.pid).data()), Utf8Argument(a.pid));
}

// The number of extension fields; -1 with the exit code in exitCode when the call failed.
int32_t ExtensionCount(const WideText& pid, std::string_view pidText, int& exitCode) {
  int32_t count = 0;
  const int32_t result = GetAppRepoExtCount(pid.data(), &count);
  exitCode = ReportResult(result, pidText);
  return result == 0 ? count : -1;
}

// The application's extension values, name (without ext_) to value; an exit code other than
// kExitOK, with the message printed, when a call failed.
int ExtensionValues(const WideText& pid, std::string_view pidText, Json& values) {
  int exitCode = kExitOK;
  const int32_t count = ExtensionCount(pid, pidText, exitCode);
  if (count < 0) return exitCode;
  for (int32_t index = 0; index < count; ++index) {
    AnswerBuffer name, value;
    const int32_t result = CallSized(
        [&] {
          return GetAppRepoExtAEx(pid.data(), index, name.Data(), name.Capacity(), name.Needed(), value.Data(),
                                  value.Capacity(), value.Needed());
        },
        name, value);
    // Another process may have changed the register meanwhile.
    if (result != 0) return ReportResult(result, pidText, std::to_string(index));
    values[std::string(WithoutExtensionPrefix(name.Utf8()))] = value.Utf8();
  }
  return kExitOK;
}

// One application as show prints it, in text; its exit code (kExitOK when text holds it).
int ShowOne(const std::string& pidArgument, const Arguments& a, const DatesByPID& dates, std::string& text) {
  const WideText pid = WideArgument(pidArgument);
  AnswerBuffer version, path, info;
  info.Preset(WideArgument(a.infoTemplate));
  const int32_t result = CallSized(
      [&] {
        return QueryAppRepoEx(pid.data(), version.Data(), version.Capacity(), version.Needed(), path.Data(),
                              path.Capacity(), path.Needed(), info.Data(), info.Capacity(), info.Needed());
      },
      version, path, info);
  const std::string pidText = Utf8Argument(pidArgument);
  if (result != 0) return ReportResult(result, pidText);
  const auto pairs = InfoPairs(info.Utf8());
  Json ext = Json::object();
  const int exitCode = ExtensionValues(pid, pidText, ext);
  if (exitCode != kExitOK) return exitCode;
  const auto known = dates.find(pidText);
  const ApplicationDates date = known == dates.end() ? ApplicationDates{} : known->second;
  if (a.json) {
    Json values = Json::object();
    for (const auto& [name, value] : pairs) values[name] = value;
    Json shown{{"pid", pidText}, {"version", version.Utf8()}, {"path", path.Utf8()}, {"info", values}, {"ext", ext}};
    if (!date.installed.empty()) shown["installed"] = date.installed;
    if (!date.changed.empty()) shown["changed"] = date.changed;
    text = shown.dump(-1, ' ', false, Json::error_handler_t::replace);
    return kExitOK;
  }
  // Each line ends in a NUL with -0; else the values are Printable and lines end as lines do.
  const auto shown = [&a](const std::string& value) { return a.nulSeparated ? value : Printable(value); };
  const auto line = [&text, &a](const std::string& piece) {
    text += (text.empty() || a.nulSeparated ? "" : "\n") + piece + (a.nulSeparated ? std::string(1, '\0') : "");
  };
  line("PID: " + shown(pidText));
  line(Labelled("Version", shown(version.Utf8())));
  line(Labelled("Path", shown(path.Utf8())));
  for (const auto& [name, value] : pairs) line(Labelled(shown(name), shown(value)));
  // Every extension field exists for every application: those without a value are left out.
  for (const auto& [name, value] : ext.items()) {
    if (!value.get<std::string>().empty()) {
      line(Labelled(std::string(kExtensionPrefix) + shown(name), shown(value.get<std::string>())));
    }
  }
  // Only what the change log knows: nothing for an application registered before it.
  if (!date.installed.empty()) line(Labelled("Installed", date.installed));
  if (!date.changed.empty()) line(Labelled("Changed", date.changed));
  return kExitOK;
}

// Every PID asked for, a blank line between two in the text form (an empty NUL-ended line with
// -0); one that is missing is said on stderr and the others still shown. The exit code is the
// worst one's: 3 over 1.
int Show(const Arguments& a) {
  int worst = kExitOK;
  bool printed = false;
  const DatesByPID dates = RegisterDates();
  for (const std::string& pid : a.pids) {
    std::string text;
    const int exitCode = ShowOne(pid, a, dates, text);
    if (exitCode == kExitOK && a.nulSeparated) {
      if (printed) std::fputc('\0', stdout);
      std::fwrite(text.data(), 1, text.size(), stdout);
      printed = true;
    } else if (exitCode == kExitOK) {
      if (printed && !a.json) PrintLine("");
      PrintLine(text);
      printed = true;
    } else if (exitCode == kExitNotAccessible || worst == kExitOK) {
      worst = exitCode;
    }
    // Each application goes out whole before the message of the next one.
    std::fflush(stdout);
  }
  return worst;
}

// The number of UTF-8 characters of the text: its width on a terminal, near enough.
size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

// The applications the list shows: those whose PID matches the pattern (all without one).
std::vector<const Application*> Selected(const Register& content, const std::string& pattern) {
  std::vector<const Application*> selected;
  for (const Application& application : content.applications) {
    if (pattern.empty() || GlobMatches(pattern, AnsiToUtf8(application.pid))) selected.push_back(&application);
  }
  return selected;
}

// PID, version and path of every application, one line each, in aligned columns.
int ListLong(const Register& content, const std::string& pattern) {
  std::vector<std::array<std::string, 3>> rows;
  size_t pidWidth = 0, versionWidth = 0;
  for (const Application* application : Selected(content, pattern)) {
    rows.push_back({Printable(AnsiToUtf8(application->pid)), Printable(AnsiToUtf8(application->version)),
                    Printable(AnsiToUtf8(application->path))});
    pidWidth = std::max(pidWidth, DisplayWidth(rows.back()[0]));
    versionWidth = std::max(versionWidth, DisplayWidth(rows.back()[1]));
  }
  constexpr size_t kGap = 2;
  for (const auto& [pid, version, path] : rows) {
    std::string line = pid + std::string(pidWidth - DisplayWidth(pid) + kGap, ' ') + version;
    if (!path.empty()) line += std::string(versionWidth - DisplayWidth(version) + kGap, ' ') + path;
    // A row of empty texts ends where its last text does.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    PrintLine(line);
  }
  return kExitOK;
}

// Every application with every value, as the objects of an exported document.
int ListJson(const Register& content, const std::string& pattern) {
  Json applications = Json::array();
  for (const Application* application : Selected(content, pattern)) applications.push_back(ApplicationJson(*application));
  PrintJson(applications);
  return kExitOK;
}

int ListFormatted(const Register& content, const std::string& pattern, const std::string& format) {
  std::string text;
  const DatesByPID dates = RegisterDates();
  for (const Application* application : Selected(content, pattern)) {
    const auto known = dates.find(AnsiToUtf8(application->pid));
    text += FormatApplication(format, *application, known == dates.end() ? nullptr : &known->second);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOK;
}

int List(const Arguments& a) {
  // A glob is matched as UTF-8 text; a broken one is refused as any other argument is.
  (void)WideArgument(a.pattern);
  if (a.json || a.longForm || !a.format.empty()) {
    if (!a.format.empty()) CheckFormat(a.format);
    Register content;
    int exitCode = kExitOK;
    if (!LoadRegister(content, false, exitCode)) return exitCode;
    if (a.json) return ListJson(content, a.pattern);
    if (a.longForm) return ListLong(content, a.pattern);
    return ListFormatted(content, a.pattern, a.format);
  }
  AnswerBuffer list;
  const int32_t result =
      CallSized([&] { return GetAppRepoPIDListEx(list.Data(), list.Capacity(), list.Needed()); }, list);
  if (result != 0) return ReportResult(result, {});
  const std::vector<std::string> pids = PIDsOf(list.Utf8());
  for (const std::string& pid : pids) {
    if (!a.pattern.empty() && !GlobMatches(a.pattern, pid)) continue;
    if (a.nulSeparated) {
      std::fwrite(pid.c_str(), 1, pid.size() + 1, stdout);
    } else {
      PrintLine(Printable(pid));
    }
  }
  return kExitOK;
}

int ExtSet(const Arguments& a) {
  int exitCode = kExitOK;
  if (Refused(SetExtFault(a.pid, a.name, a.value), exitCode)) return exitCode;
  const WideText pid = WideArgument(a.pid), name = WideArgument(a.name), value = WideArgument(a.value);
  const int32_t result = SetAppRepoExt(pid.data(), name.data(), value.data());
  if (result == 2) {
    PrintError("no extension field \"" + Utf8Argument(a.name) +
               "\" can be made (a name holds only ASCII letters, digits and _, and a table at most 63 fields)");
    return kExitNoSuchExtension;
  }
  return ReportResult(result, Utf8Argument(a.pid));
}

int ExtGet(const Arguments& a) {
  const WideText pid = WideArgument(a.pid), name = WideArgument(a.name);
  AnswerBuffer value;
  const int32_t result = CallSized(
      [&] { return GetAppRepoExtEx(pid.data(), name.data(), value.Data(), value.Capacity(), value.Needed()); },
      value);
  if (result != 0) return ReportResult(result, Utf8Argument(a.pid), Utf8Argument(a.name));
  PrintLine(Printable(value.Utf8()));
  return kExitOK;
}

int ExtCount(const Arguments& a) {
  int exitCode = kExitOK;
  const int32_t count = ExtensionCount(WideArgument(a.pid), Utf8Argument(a.pid), exitCode);
  if (count < 0) return exitCode;
  PrintLine(std::to_string(count));
  return kExitOK;
}

int ExtList(const Arguments& a) {
  Json values = Json::object();
  const int exitCode = ExtensionValues(WideArgument(a.pid), Utf8Argument(a.pid), values);
  if (exitCode != kExitOK) return exitCode;
  for (const auto& [name, value] : values.items()) {
    PrintLine(Printable(name) + std::string(1, InfoValueSeparator) + Printable(value.get<std::string>()));
  }
  return kExitOK;
}

int ExtClear(const Arguments& a) {
  int exitCode = kExitOK;
  if (const std::string fault = PIDFault(a.pid); Refused(fault.empty() ? fault : "the PID " + fault, exitCode)) {
    return exitCode;
  }
  const WideText pid = WideArgument(a.pid), name = WideArgument(a.name);
  return ReportResult(DeleteAppRepoExt(pid.data(), name.data()), Utf8Argument(a.pid), Utf8Argument(a.name));
}

void AddExtCommands(CLI::App& app, CommandOutcome& outcome) {
  CLI::App* ext = app.add_subcommand("ext", "extension values of an application");
  ext->require_subcommand(1);
  const auto a = std::make_shared<Arguments>();
  const auto name = [&a](CLI::App* command) {
    command->add_option("NAME", a->name, "the extension field's name (without ext_)")->required();
  };
  CLI::App* set = AddCommand(*ext, "set", "set an extension value (defines the field for every application)",
                             outcome, a, ExtSet);
  AddPID(set, *a);
  name(set);
  set->add_option("VALUE", a->value, "the value")->required();
  CLI::App* get = AddCommand(*ext, "get", "print an extension value", outcome, a, ExtGet);
  AddPID(get, *a);
  name(get);
  AddPID(AddCommand(*ext, "list", "print every extension field as NAME=VALUE", outcome, a, ExtList), *a);
  AddPID(AddCommand(*ext, "count", "print the number of extension fields", outcome, a, ExtCount), *a);
  CLI::App* clear = AddCommand(*ext, "clear", "empty an extension value (the field stays)", outcome, a, ExtClear);
  AddPID(clear, *a);
  name(clear);
}

}  // namespace

void AddRegisterCommands(CLI::App& app, CommandOutcome& outcome) {
  const auto a = std::make_shared<Arguments>();
  CLI::App* install = AddCommand(app, "install", "register an application (or overwrite it)", outcome, a, Install);
  AddPID(install, *a);
  install->add_option("VERSION", a->version, "its version")->required();
  install->add_option("PATH", a->path, "its path; %WinDrive% stands for the Windows drive")->required();
  install->add_option("INFO", a->info,
                      "its values as Name=...;Main=...;Exccmd=...;SvcID=...;SvcBin=...;EventPlan=... "
                      "(&eq% for = and &lim% for ; inside a value); the values left out are emptied");

  CLI::App* update = AddCommand(app, "update", "change an application's version and path", outcome, a, Update);
  AddPID(update, *a);
  update->add_option("VERSION", a->version, "the new version")->required();
  update->add_option("PATH", a->path, "the new path")->required();

  AddPID(AddCommand(app, "remove", "remove an application and its extension values", outcome, a, Remove), *a);

  CLI::App* show = AddCommand(app, "show", "print applications' version, path, values and extension values",
                              outcome, a, Show);
  show->add_option("PID", a->pids, "the applications' product IDs (exit code 1 when one is not registered; the "
                                   "others are still shown)")
      ->required();
  show->add_option("--template", a->infoTemplate,
                   "the info string the library fills in (default: all six values, empty ones too)");
  CLI::Option* showJson =
      show->add_flag("--json", a->json, "print one JSON object per application, one a line, with the extension values");
  show->add_flag("-0,--null", a->nulSeparated,
                 "end each line with a NUL instead of a line break and print the values as they are (for scripts)")
      ->excludes(showJson);

  CLI::App* list = AddCommand(app, "list", "print every PID (or every value), the most recently registered first", outcome, a, List);
  list->add_option("PATTERN", a->pattern, "only the PIDs that match this glob (* ? [a-z] [!a-z]), as in 'ACME-*'");
  CLI::Option* json = list->add_flag("--json", a->json, "print one JSON array of objects with every value and "
                                                        "extension value, as in an exported document");
  CLI::Option* longForm =
      list->add_flag("--long,-l", a->longForm, "print PID, version and path, one line each, aligned")->excludes(json);
  CLI::Option* nul = list->add_flag("-0,--null", a->nulSeparated,
                                    "print the PIDs as they are, each ended by a NUL (for xargs -0)")
                         ->excludes(json)
                         ->excludes(longForm);
  list->add_option("--format,-f", a->format,
                   "print each application as the format says, as dpkg-query -f does: ${PID}, ${Version}, ${Path}, "
                   "${Name}, ${Main}, ${Exccmd}, ${SvcID}, ${SvcBin}, ${EventPlan}, ${ext:NAME}, a width as in "
                   "${PID;-20}, and \\n \\t \\\\ (no line break is added)")
      ->excludes(json)
      ->excludes(longForm)
      ->excludes(nul);

  AddExtCommands(app, outcome);
}

}  // namespace apprepo::cli
