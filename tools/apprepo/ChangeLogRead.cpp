#include "ChangeLogRead.h"

#include <cctype>
#include <cstdio>

#include "apprepo/AppRepoTable.h"
#include "apprepo/ChangeLog.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

// The whole file; empty when it cannot be read.
std::string FileText(const std::string& path) {
  std::string text;
  FileHandle file = OpenFileUnlocked(path);
  if (!file.IsOpen()) return text;
  char buffer[65536];
  int64_t offset = 0;
  for (;;) {
    const int32_t count = file.ReadAt(offset, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<size_t>(count));
    offset += count;
  }
  return text;
}

std::string StringAt(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool Has(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string();
}

// Control characters (C0, DEL, C1) as \xNN.
std::string Shown(std::string_view text) {
  std::string shown;
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const bool c1 = byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (byte < 0x20 || byte == 0x7F || c1) {
      const unsigned value = c1 ? static_cast<unsigned char>(text[++at]) : byte;
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", value);
      shown += code;
    } else {
      shown += text[at];
    }
  }
  return shown;
}

bool Digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<Json> ParseChangeLogLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Json entry = Json::parse(line.begin(), line.end(), nullptr, false);
  if (entry.is_discarded() || !entry.is_object() || !Has(entry, "time") || !Has(entry, "action")) return std::nullopt;
  return entry;
}

void ParseChangeLog(std::string_view text, ChangeLogContent& content) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (std::optional<Json> entry = ParseChangeLogLine(line)) {
      content.entries.push_back(std::move(*entry));
    } else {
      ++content.skipped;
    }
  }
}

ChangeLogContent ReadChangeLog(const std::string& logPath) {
  ChangeLogContent content;
  ParseChangeLog(FileText(logPath + kChangeLogOlderSuffix), content);
  ParseChangeLog(FileText(logPath), content);
  return content;
}

DatesByPID DatesOf(const ChangeLogContent& content) {
  DatesByPID dates;
  for (const Json& entry : content.entries) {
    if (!Has(entry, "pid")) continue;
    const std::string pid = StringAt(entry, "pid");
    const std::string action = StringAt(entry, "action");
    const std::string time = StringAt(entry, "time");
    if (action == kActionRemove) {
      dates.erase(pid);
      continue;
    }
    ApplicationDates& known = dates[pid];
    if (action == kActionInstall && !Has(entry, "old")) known.installed = time;
    known.changed = time;
  }
  return dates;
}

DatesByPID RegisterDates() { return DatesOf(ReadChangeLog(ChangeLogPath(GetRepositoryPath()))); }

std::optional<std::string> LogTime(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  // YYYY-MM-DD, then optionally [T ]HH:MM, :SS, .mmm
  if (!Digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2) || text[7] != '-' ||
      !Digits(text, 8, 2)) {
    return std::nullopt;
  }
  std::string time(text.substr(0, 10));
  std::string clock = "00:00:00.000";
  if (text.size() > 10) {
    if ((text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !Digits(text, 11, 2) || text.size() < 16 ||
        text[13] != ':' || !Digits(text, 14, 2)) {
      return std::nullopt;
    }
    clock.replace(0, 5, text.substr(11, 5));
    if (text.size() > 16) {
      if (text[16] != ':' || !Digits(text, 17, 2)) return std::nullopt;
      clock.replace(6, 2, text.substr(17, 2));
      if (text.size() > 19) {
        if (text[19] != '.' || !Digits(text, 20, 3) || text.size() != 23) return std::nullopt;
        clock.replace(9, 3, text.substr(20, 3));
      }
    }
  }
  const int month = std::stoi(time.substr(5, 2)), day = std::stoi(time.substr(8, 2));
  const int hour = std::stoi(clock.substr(0, 2)), minute = std::stoi(clock.substr(3, 2));
  const int second = std::stoi(clock.substr(6, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return time + "T" + clock + "Z";
}

std::string EntryText(const Json& entry) {
  std::string time = StringAt(entry, "time");
  // "2027-01-05T03:30:37.123Z" shown as "2027-01-05 03:30:37.123", as dpkg's log writes times.
  if (time.size() == 24 && time[10] == 'T' && time.back() == 'Z') time = time.substr(0, 10) + " " + time.substr(11, 12);
  std::string line = Shown(time) + " " + Shown(StringAt(entry, "action"));
  if (Has(entry, "pid")) line += " " + Shown(StringAt(entry, "pid"));
  if (Has(entry, "old") && Has(entry, "new")) {
    line += " " + Shown(StringAt(entry, "old")) + " -> " + Shown(StringAt(entry, "new"));
  } else if (Has(entry, "new")) {
    line += " " + Shown(StringAt(entry, "new"));
  } else if (Has(entry, "old")) {
    line += " " + Shown(StringAt(entry, "old"));
  }
  if (Has(entry, "field")) line += " " + Shown(std::string(ExtFieldPrefix) + StringAt(entry, "field"));
  const auto count = entry.find("count");
  if (count != entry.end() && count->is_number_integer()) line += " " + std::to_string(count->get<int64_t>()) + " applications";
  const auto user = entry.find("user");
  if (user != entry.end() && user->is_object()) {
    const std::string name = StringAt(*user, "name");
    std::string id = StringAt(*user, "sid");
    const auto uid = user->find("uid");
    if (uid != user->end() && uid->is_number_integer()) id = std::to_string(uid->get<int64_t>());
    line += " by " + Shown(name.empty() ? "?" : name);
    if (!id.empty()) line += " (" + Shown(id) + ")";
  }
  const auto program = entry.find("program");
  if (program != entry.end() && program->is_object()) {
    line += " " + Shown(StringAt(*program, "path"));
    const auto processId = program->find("pid");
    if (processId != program->end() && processId->is_number_integer()) {
      line += "[" + std::to_string(processId->get<int64_t>()) + "]";
    }
  }
  return line;
}

}  // namespace apprepo::cli
