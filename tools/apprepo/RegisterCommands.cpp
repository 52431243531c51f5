#include "RegisterCommands.h"

#include <cstdio>
#include <string_view>

#include "CliText.h"
#include "VNAppRepo.h"
#include "exports/InfoString.h"

namespace apprepo::cli {
namespace {

constexpr std::string_view kJsonOption = "--json";
constexpr std::string_view kTemplateOption = "--template";
// What the library puts in front of every extension field's name.
constexpr std::string_view kExtensionPrefix = "ext_";

void PrintLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Splits --json off the arguments; true when it was there.
bool TakeJsonOption(Arguments& arguments) {
  bool found = false;
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (*it == kJsonOption) {
      found = true;
      it = arguments.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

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

int ExtSet(const Arguments& arguments) {
  if (arguments.size() != 3) return UsageError("ext set PID NAME VALUE");
  const WideText pid = WideArgument(arguments[0]), name = WideArgument(arguments[1]),
                 value = WideArgument(arguments[2]);
  const int32_t result = SetAppRepoExt(pid.data(), name.data(), value.data());
  if (result == 2) {
    std::fprintf(stderr, "apprepo: no extension field \"%s\" can be made (a name holds only ASCII letters, "
                 "digits and _, and a table at most 63 fields)\n", Utf8Argument(arguments[1]).c_str());
    return kExitNoSuchExtension;
  }
  return ReportResult(result, Utf8Argument(arguments[0]));
}

int ExtGet(const Arguments& arguments) {
  if (arguments.size() != 2) return UsageError("ext get PID NAME");
  const WideText pid = WideArgument(arguments[0]), name = WideArgument(arguments[1]);
  AnswerBuffer value;
  const int32_t result = GetAppRepoExt(pid.data(), name.data(), value.Address());
  if (result != 0) return ReportResult(result, Utf8Argument(arguments[0]), Utf8Argument(arguments[1]));
  PrintLine(value.Utf8());
  return kExitOK;
}

// The number of extension fields; -1 with the exit code in exitCode when the call failed.
int32_t ExtensionCount(const WideText& pid, std::string_view pidText, int& exitCode) {
  int32_t count = 0;
  const int32_t result = GetAppRepoExtCount(pid.data(), &count);
  exitCode = ReportResult(result, pidText);
  return result == 0 ? count : -1;
}

int ExtCount(const Arguments& arguments) {
  if (arguments.size() != 1) return UsageError("ext count PID");
  int exitCode = kExitOK;
  const int32_t count = ExtensionCount(WideArgument(arguments[0]), Utf8Argument(arguments[0]), exitCode);
  if (count < 0) return exitCode;
  PrintLine(std::to_string(count));
  return kExitOK;
}

int ExtList(const Arguments& arguments) {
  if (arguments.size() != 1) return UsageError("ext list PID");
  const WideText pid = WideArgument(arguments[0]);
  const std::string pidText = Utf8Argument(arguments[0]);
  int exitCode = kExitOK;
  const int32_t count = ExtensionCount(pid, pidText, exitCode);
  if (count < 0) return exitCode;
  for (int32_t index = 0; index < count; ++index) {
    AnswerBuffer name, value;
    const int32_t result = GetAppRepoExtA(pid.data(), index, name.Address(), value.Address());
    // Another process may have changed the register meanwhile.
    if (result != 0) return ReportResult(result, pidText, std::to_string(index));
    std::string line(WithoutExtensionPrefix(name.Utf8()));
    line += InfoValueSeparator;
    line += value.Utf8();
    PrintLine(line);
  }
  return kExitOK;
}

int ExtClear(const Arguments& arguments) {
  if (arguments.size() != 2) return UsageError("ext clear PID NAME");
  const WideText pid = WideArgument(arguments[0]), name = WideArgument(arguments[1]);
  return ReportResult(DeleteAppRepoExt(pid.data(), name.data()), Utf8Argument(arguments[0]),
                      Utf8Argument(arguments[1]));
}

}  // namespace

int UsageError(const std::string& message) {
  std::fprintf(stderr, "usage: apprepo %s\n", message.c_str());
  return kExitUsage;
}

int InstallCommand(const Arguments& arguments) {
  if (arguments.size() != 3 && arguments.size() != 4) return UsageError("install PID VERSION PATH [INFO]");
  const WideText pid = WideArgument(arguments[0]), version = WideArgument(arguments[1]),
                 path = WideArgument(arguments[2]);
  const WideText info = WideArgument(arguments.size() == 4 ? arguments[3] : std::string());
  const WCHAR* infoText = info.data();
  return ReportResult(InstallAppToRepo(pid.data(), version.data(), path.data(), &infoText),
                      Utf8Argument(arguments[0]));
}

int UpdateCommand(const Arguments& arguments) {
  if (arguments.size() != 3) return UsageError("update PID VERSION PATH");
  const WideText pid = WideArgument(arguments[0]), version = WideArgument(arguments[1]),
                 path = WideArgument(arguments[2]);
  return ReportResult(UpdateAppRepo(pid.data(), version.data(), path.data()), Utf8Argument(arguments[0]));
}

int RemoveCommand(const Arguments& arguments) {
  if (arguments.size() != 1) return UsageError("remove PID");
  const WideText pid = WideArgument(arguments[0]);
  return ReportResult(DeleteAppRepo(pid.data()), Utf8Argument(arguments[0]));
}

int ShowCommand(const Arguments& given) {
  Arguments arguments = given;
  const bool json = TakeJsonOption(arguments);
  std::string templateText;
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (*it != kTemplateOption) {
      ++it;
      continue;
    }
    if (it + 1 == arguments.end()) return UsageError("show PID [--template INFO] [--json]");
    templateText = *(it + 1);
    it = arguments.erase(it, it + 2);
  }
  if (arguments.size() != 1) return UsageError("show PID [--template INFO] [--json]");
  const WideText pid = WideArgument(arguments[0]);
  AnswerBuffer version, path, info;
  info.Preset(WideArgument(templateText));
  const int32_t result = QueryAppRepo(pid.data(), version.Address(), path.Address(), info.Address());
  const std::string pidText = Utf8Argument(arguments[0]);
  if (result != 0) return ReportResult(result, pidText);
  const auto pairs = InfoPairs(info.Utf8());
  if (json) {
    std::string out = "{\"pid\": " + JsonString(pidText) + ", \"version\": " + JsonString(version.Utf8()) +
                      ", \"path\": " + JsonString(path.Utf8()) + ", \"info\": {";
    for (size_t index = 0; index < pairs.size(); ++index) {
      if (index > 0) out += ", ";
      out += JsonString(pairs[index].first) + ": " + JsonString(pairs[index].second);
    }
    out += "}}";
    PrintLine(out);
    return kExitOK;
  }
  PrintLine("PID: " + pidText);
  PrintLine(version.Utf8().empty() ? "Version:" : "Version: " + version.Utf8());
  PrintLine(path.Utf8().empty() ? "Path:" : "Path: " + path.Utf8());
  for (const auto& [name, value] : pairs) PrintLine(value.empty() ? name + ":" : name + ": " + value);
  return kExitOK;
}

int ListCommand(const Arguments& given) {
  Arguments arguments = given;
  const bool json = TakeJsonOption(arguments);
  if (!arguments.empty()) return UsageError("list [--json]");
  AnswerBuffer list;
  const int32_t result = GetAppRepoPIDList(list.Address());
  if (result != 0) return ReportResult(result, {});
  const std::vector<std::string> pids = PIDsOf(list.Utf8());
  if (json) {
    std::string out = "[";
    for (size_t index = 0; index < pids.size(); ++index) {
      if (index > 0) out += ", ";
      out += JsonString(pids[index]);
    }
    out += "]";
    PrintLine(out);
    return kExitOK;
  }
  for (const std::string& pid : pids) PrintLine(pid);
  return kExitOK;
}

int ExtCommand(const Arguments& arguments) {
  constexpr const char* kUsage = "ext set PID NAME VALUE | get PID NAME | list PID | count PID | clear PID NAME";
  if (arguments.empty()) return UsageError(kUsage);
  const Arguments rest(arguments.begin() + 1, arguments.end());
  const std::string& verb = arguments[0];
  if (verb == "set") return ExtSet(rest);
  if (verb == "get") return ExtGet(rest);
  if (verb == "list") return ExtList(rest);
  if (verb == "count") return ExtCount(rest);
  if (verb == "clear") return ExtClear(rest);
  return UsageError(kUsage);
}

}  // namespace apprepo::cli
