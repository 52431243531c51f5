#include "DocumentFile.h"

#include <cstdint>
#include <cstdio>
#include <exception>

#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

constexpr const char* kPartSuffix = ".~part";
constexpr size_t kChunkBytes = size_t{1} << 16;

std::string Named(const std::string& path) { return AnsiToUtf8(path); }

}  // namespace

bool ReadDocument(const std::string& source, std::string& text, std::string& reason) {
  text.clear();
  char chunk[kChunkBytes];
  if (source == kStandardStream) {
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, got);
    if (std::ferror(stdin)) {
      reason = "cannot read standard input";
      return false;
    }
    return true;
  }
  FileHandle file = OpenExistingFile(source, false, FileShare::ReadWrite);
  if (!file.IsOpen()) {
    reason = "cannot open " + Named(source) + ": " + AnsiToUtf8(LastErrorText());
    return false;
  }
  for (;;) {
    const int32_t got = file.Read(chunk, static_cast<int32_t>(sizeof chunk));
    if (got < 0) {
      reason = "cannot read " + Named(source) + ": " + AnsiToUtf8(LastErrorText());
      return false;
    }
    if (got == 0) return true;
    text.append(chunk, static_cast<size_t>(got));
  }
}

bool WriteDocument(const std::string& target, std::string_view text, std::string& reason) {
  if (target == kStandardStream) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      reason = "cannot write standard output";
      return false;
    }
    return true;
  }
  const std::string part = target + kPartSuffix;
  std::string why;
  FileHandle file = CreateNewFile(part, nullptr, &why);
  if (!file.IsOpen()) {
    reason = "cannot create " + Named(part) + ": " + AnsiToUtf8(why.empty() ? LastErrorText() : why);
    return false;
  }
  try {
    file.Write(text.data(), text.size());
    file.FlushToDisk();
  } catch (const std::exception& error) {
    file.Close();
    DeleteFileAt(part);
    reason = AnsiToUtf8(error.what());
    return false;
  }
  file.Close();
  if (!RenameFile(part, target, true)) {
    reason = "cannot replace " + Named(target) + ": " + AnsiToUtf8(LastErrorText());
    DeleteFileAt(part);
    return false;
  }
  PushFolderToDisk(target);
  return true;
}

}  // namespace apprepo::cli
