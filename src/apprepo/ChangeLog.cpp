#include "apprepo/ChangeLog.h"

#include <chrono>
#include <cstdio>

namespace apprepo {
namespace {

void AddText(std::string& line, const char* key, std::string_view text) {
  line += ",\"";
  line += key;
  line += "\":\"";
  line += JsonEscaped(text);
  line += '"';
}

void AddOptional(std::string& line, const char* key, const std::optional<std::string>& text) {
  if (text) AddText(line, key, *text);
}

// The log ends in its line break, or is empty; a cut may have left part of a line behind.
bool EndsInLineBreak(FileHandle& log, int64_t size) {
  if (size <= 0) return true;
  char last = 0;
  return log.ReadAt(size - 1, &last, 1) == 1 && last == '\n';
}

}  // namespace

std::string ChangeLogPath(const std::string& registerPath) {
  const size_t folder = registerPath.find_last_of("\\/");
  const size_t dot = registerPath.rfind('.');
  const bool hasExtension = dot != std::string::npos && (folder == std::string::npos || dot > folder + 1);
  return (hasExtension ? registerPath.substr(0, dot) : registerPath) + ".log";
}

std::string JsonEscaped(std::string_view text) {
  // Through UTF-16 and back: whatever the bytes were, the line is well-formed UTF-8.
  const std::string utf8 = Utf16ToUtf8(Utf8ToUtf16(AnsiToUtf8(text)));
  std::string escaped;
  escaped.reserve(utf8.size() + 8);
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", byte);
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string UtcTimeText(int64_t utcMilliseconds) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(utcMilliseconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string ChangeLogLine(const ChangeEntry& entry, const ProcessIdentity& identity, int64_t utcMilliseconds) {
  std::string line = "{\"time\":\"" + UtcTimeText(utcMilliseconds) + '"';
  AddText(line, "action", entry.action);
  AddOptional(line, "pid", entry.pid);
  AddOptional(line, "old", entry.oldVersion);
  AddOptional(line, "new", entry.newVersion);
  AddOptional(line, "field", entry.field);
  if (entry.count) line += ",\"count\":" + std::to_string(*entry.count);
  line += ",\"user\":{\"name\":\"" + JsonEscaped(identity.userName) + '"';
#ifdef _WIN32
  line += ",\"sid\":\"" + JsonEscaped(identity.userId) + "\"}";
#else
  line += ",\"uid\":" + (identity.userId.empty() ? std::string("null") : identity.userId) + '}';
#endif
  line += ",\"program\":{\"path\":\"" + JsonEscaped(identity.program) +
          "\",\"pid\":" + std::to_string(identity.processId) + "}}\n";
  return line;
}

bool AppendChange(const std::string& registerPath, const FileHandle& registerFile, const ChangeEntry& entry) noexcept {
  try {
    const std::string path = ChangeLogPath(registerPath);
    std::string line = ChangeLogLine(entry, CurrentProcessIdentity(), UtcMilliseconds());
    int64_t size = 0;
    FileHandle log = OpenForAppend(path, registerFile, size);
    if (!log.IsOpen()) return false;
    if (static_cast<uint64_t>(size) + line.size() > kChangeLogRotateBytes && size > 0) {
      // Every writer holds the register alone, so no other line can come between.
      log.Close();
      if (!RenameFile(path, path + kChangeLogOlderSuffix, true)) return false;
      log = OpenForAppend(path, registerFile, size);
      if (!log.IsOpen()) return false;
    }
    if (!EndsInLineBreak(log, size)) line.insert(line.begin(), '\n');
    log.Write(line.data(), line.size());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace apprepo
