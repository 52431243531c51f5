// export: the whole register as one JSON document.
#include <CLI/CLI.hpp>

#include <exception>
#include <memory>
#include <optional>

#include "CliText.h"
#include "Commands.h"
#include "DocumentFile.h"
#include "ProgressLine.h"
#include "RegisterAccess.h"
#include "RegisterTransfer.h"
#include "exports/RepositoryCall.h"

namespace apprepo::cli {

// Reads the whole register into memory through a table opened in shared mode, then turns it into
// text and writes that to the target. LoadRegister reports its own failures and sets exitCode only
// then, so the caller presets it and adds no message. The table is closed when LoadRegister
// returns, before the document is written.
bool LoadRegister(Register& content, bool showProgress, int& exitCode) {
  RepositoryCall call;
  std::unique_ptr<TAppRepoTable> table = call.OpenTable(kOpenModeShared);
  if (table == nullptr) {
    exitCode = ReportResult(kResultNotAccessible, {});
    return false;
  }
  try {
    // The progress line lives inside the try block, so it is destroyed before the catch prints its
    // message; without showProgress it stays empty and the callback does nothing.
    std::optional<ProgressLine> progress;
    if (showProgress) progress.emplace("reading", static_cast<size_t>(table->Table().RecordCount()));
    content = ReadRegister(*table, [&progress](size_t done) {
      if (progress) progress->Show(done);
    });
  } catch (const std::exception& error) {
    PrintError(std::string("the repository could not be read: ") + AnsiToUtf8(error.what()));
    exitCode = kExitNotAccessible;
    return false;
  }
  return true;
}

void AddExportCommand(CLI::App& app, CommandOutcome& outcome) {
  // The callback runs during parsing, after this function has returned, so it shares ownership of
  // the argument; outcome is held by reference and must outlive the parser's run.
  const auto target = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("export", "write the whole register as one JSON document");
  command->footer(
      "Every application with its version, path, six values and extension values, the most recently\n"
      "registered first, in UTF-8 with a stable order of keys; import reads it back.\n\n" +
      command->get_footer());
  command->add_option("FILE", *target, "the file to write (replaced only once written whole; a link's target is replaced, a device or pipe "
                 "written into), - for standard output")
      ->required();
  command->callback([&outcome, target] {
    Register content;
    int exitCode = kExitOK;
    if (!LoadRegister(content, true, exitCode)) {
      outcome.exitCode = exitCode;
      return;
    }
    std::string reason;
    if (!WriteDocument(PathArgument(*target), RegisterText(content), reason)) {
      PrintError("export: " + reason);
      outcome.exitCode = kExitNotAccessible;
      return;
    }
    outcome.exitCode = kExitOK;
  });
}

}  // namespace apprepo::cli
