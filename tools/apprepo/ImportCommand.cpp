// import: registers every application of an exported document, all or nothing.
#include <CLI/CLI.hpp>

#include <memory>

#include "CliText.h"
#include "Commands.h"
#include "DocumentFile.h"
#include "ProgressLine.h"
#include "RegisterTransfer.h"
#include "exports/RepositoryCall.h"

namespace apprepo::cli {
namespace {

struct ImportArguments {
  std::string source;
  bool replace = false;
};

int Import(const ImportArguments& a) {
  const std::string name = a.source == kStandardStream ? std::string("standard input") : AnsiToUtf8(a.source);
  std::string text, reason;
  if (!ReadDocument(a.source, text, reason)) {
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
  ImportResult result;
  {
    ProgressLine progress("importing", content.applications.size());
    result = ImportRegister(*table, content, a.replace, reason, [&progress](size_t done) { progress.Show(done); });
  }
  switch (result) {
    case ImportResult::Imported: return kExitOK;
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
