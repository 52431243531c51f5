#include "platform/FileFaults.h"

namespace apprepo::faults {

const char* FileOpName(FileOp op) {
  switch (op) {
    case FileOp::Open: return "open";
    case FileOp::Create: return "create";
    case FileOp::Size: return "size";
    case FileOp::Map: return "map";
    case FileOp::Read: return "read";
    case FileOp::Write: return "write";
    case FileOp::Truncate: return "truncate";
    case FileOp::Push: return "push";
    case FileOp::Rename: return "rename";
    case FileOp::Delete: return "delete";
    case FileOp::FolderPush: return "folder push";
    case FileOp::Turnstile: return "turnstile";
    case FileOp::FolderCheck: return "folder check";
  }
  return "?";
}

#if APPREPO_FILE_FAULTS

namespace {
constinit Observer* installed = nullptr;
}  // namespace

bool Available() { return true; }

Observer* SetObserver(Observer* observer) {
  Observer* previous = installed;
  installed = observer;
  return previous;
}

Verdict Consult(const Operation& operation) {
  return installed != nullptr ? installed->Before(operation) : Verdict{};
}

void StopAfterTornWrite() {
  if (installed != nullptr) installed->Stop();
}

void PauseAt(PausePoint point, const std::string& path) {
  if (installed != nullptr) installed->Paused(point, path);
}

#else

bool Available() { return false; }
Observer* SetObserver(Observer*) { return nullptr; }

#endif

}  // namespace apprepo::faults
