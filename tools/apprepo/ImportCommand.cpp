// import: registers every application of an exported document, all or nothing.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "CliText.h"
#include "Commands.h"
#include "DocumentFile.h"
#include "ProgressLine.h"
#include "RegisterTransfer.h"
#include "apprepo/ChangeLog.h"
#include "exports/RepositoryCall.h"

namespace apprepo::cli {
namespace {

// How the document's applications compare with the register before the import.
struct ImportSummary {
  // Parses a document completely, opens the register exclusively, counts how the two differ, and
  // then hands the document to ImportRegister for the change. The counts are taken before the
  // change, because afterwards the register would already match the document. They serve only the
  // closing message and do not steer what is imported.
  size_t added = 0, updated = 0, unchanged = 0, removed = 0;
};

// Letter case is ignored, one byte at a time. The casts are needed because tolower is undefined
// for a negative char.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Unchanged: the nine fields as they were, and each extension value the document names.
bool SameValues(const Application& before, const Application& after) {
  if (before.version != after.version || before.path != after.path || before.info != after.info) return false;
  for (const auto& named : after.ext) {
    const auto held = std::find_if(before.ext.begin(), before.ext.end(),
                                   [&named](const auto& pair) { return SameName(pair.first, named.first); });
    // A value the register lacks counts as empty, so a document naming an extension field with ""
    // leaves the application unchanged. Fields that only the register holds are not compared.
    if ((held == before.ext.end() ? std::string() : held->second) != named.second) return false;
  }
  return true;
}

ImportSummary Summarize(const Register& before, const Register& document, bool replace) {
  std::unordered_map<std::string, const Application*> registered;
  // The map points into before, which must stay alive and unmoved while the map is used.
  for (const Application& application : before.applications) registered.emplace(application.pid, &application);
  ImportSummary summary;
  for (const Application& application : document.applications) {
    const auto held = registered.find(application.pid);
    if (held == registered.end()) {
      ++summary.added;
    } else {
      ++(SameValues(*held->second, application) ? summary.unchanged : summary.updated);
      // Matched applications leave the map, so what remains is what the document does not name.
      // With A, B and C registered and a document of a changed B and a new D, the counts are 1
      // added, 1 updated and, with replace, 2 removed.
      registered.erase(held);
    }
  }
  if (replace) summary.removed = registered.size();
  return summary;
}

struct ImportArguments {
  std::string source;
  bool replace = false;
};

int Import(const ImportArguments& a) {
  const std::string source = PathArgument(a.source);
  const std::string name = source == kStandardStream ? std::string("standard input") : AnsiToUtf8(source);
  std::string text, reason;
  if (!ReadDocument(source, text, reason)) {
    PrintError("import: " + reason);
    return kExitNotAccessible;
  }
  // Everything the document alone can be wrong in is found before the register is opened.
  Register content;
  if (!ParseRegister(text, content, reason)) {
    PrintError("import: " + name + ": " + reason + "; nothing was imported");
    return kExitInvalidFile;
  }
  text = std::string();

  RepositoryCall call;
  std::unique_ptr<TAppRepoTable> table = call.OpenTable(kOpenModeExclusive);
  if (table == nullptr) return ReportResult(kResultNotAccessible, {});
  ImportSummary summary;
  try {
    summary = Summarize(ReadRegister(*table), content, a.replace);
  } catch (const std::exception& error) {
    PrintError("import: the repository could not be read: " + AnsiToUtf8(error.what()) + "; nothing was imported");
    return kExitNotAccessible;
  }
  ImportResult result;
  {
    ProgressLine progress("importing", content.applications.size());
    result = ImportRegister(*table, content, a.replace, reason, [&progress](size_t done) { progress.Show(done); });
  }
  switch (result) {
    case ImportResult::Imported: {
      AppendChange(call.Path(), table->Table().GetFileHandle(),
                   {kActionImport, {}, {}, {}, {}, static_cast<int64_t>(content.applications.size())});
      std::string line = "import: " + std::to_string(summary.added) + " added, " + std::to_string(summary.updated) +
                         " updated, " + std::to_string(summary.unchanged) + " unchanged";
      if (a.replace) line += ", " + std::to_string(summary.removed) + " removed";
      std::fprintf(stderr, "%s\n", line.c_str());
      return kExitOK;
    }
    case ImportResult::Refused:
      PrintError("import: " + name + ": " + reason + "; nothing was imported");
      return kExitInvalidFile;
    case ImportResult::Failed: break;
  }
  PrintError("import: " + AnsiToUtf8(reason) + "; nothing was imported");
  return kExitNotAccessible;
}

}  // namespace

void AddImportCommand(CLI::App& app, CommandOutcome& outcome) {
  // The parser fills these arguments after this function has returned, so the callback keeps them
  // alive.
  const auto a = std::make_shared<ImportArguments>();
  CLI::App* command = app.add_subcommand(
      "import", "register every application of a document that export wrote, in one change: all or nothing");
  command->footer(
      "An application already registered is overwritten as install does: its version, path and six values\n"
      "are those of the document (empty where it gives none), of its extension values those the document\n"
      "names are set and the others kept. The document's first application becomes the most recently\n"
      "registered. A document with a fault (not JSON, a wrong shape, a PID twice, a name that cannot be an\n"
      "extension field, a text the register cannot hold) is refused, naming the place, and changes nothing.\n\n" +
      command->get_footer());
  command->add_option("FILE", a->source, "the document, - for standard input")->required();
  command->add_flag("--replace", a->replace,
                    "start from an empty register: every application registered before is removed in the same "
                    "change (the extension fields stay)");
  command->callback([&outcome, a] { outcome.exitCode = Import(*a); });
}

}  // namespace apprepo::cli
