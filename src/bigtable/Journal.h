// The rollback journal beside a table file ("<table>.~jrn"): before a flush overwrites the end of
// a table file it saves those bytes here, so that a flush cut short by a crash or a power cut is
// rolled back by the next open. The journal file stays once made; a finished flush invalidates it
// in place, which costs one small write instead of creating, pushing and deleting a file.
//
// Journal layout, little-endian (our own file; the table file's bytes never change for it):
//   0  magic "VNJ3"            4  flags (none yet)      8  old table length
//   16 start: where the flush writes                    24 new table length
//   32 CRC-32 of the new bytes [start, new length)      36 CRC-32 of the saved bytes
//   40 anchor length n         44 CRC-32 of the table's [start - n, start), which no flush touches
//   48 the old table's last 8 bytes (its trailer)       56 the new table's last 8 bytes
//   64 CRC-32 of bytes 0..63
//   68 the saved bytes: the old table's [start, old length); then the new bytes [start, new length)
// A journal is complete when its magic, header checksum and both checksums hold, and the saved
// bytes end in the old trailer, whose index is all of them; any other journal was torn while being
// written, before the table was touched. (Journals of the earlier layouts, "VNJ2" without the new
// bytes and "VNJ1" with a 44-byte header, neither anchor nor trailers, are still read and judged
// as they were.)
//
// A complete journal is applied only to a state its own flush, or a rollback of it, could leave:
// the table's bytes before start unchanged (anchor), a size between start and the longer of the
// two lengths, and every byte from start on the old one, the new one, or zero (not yet written).
// The table whole at the old state is untouched, whole at the new state finished, and any other
// such mix is rolled back. Anything else (a backup copied back, a file another program put in
// place, a new table where the old one was lost) is not this journal's, and the journal is
// retired without touching the table. The content decides, not the file's identity: a copy of the
// whole folder keeps its meaning.
//
// Since the new bytes are kept, recovery tells a finished flush from an unfinished one by
// comparing them, so the invalidation needs no push whatever the new end's length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "buffers/Streams.h"
#include "platform/Platform.h"

namespace apprepo {

// Appended to the table path to name its journal.
inline constexpr const char* kJournalSuffix = ".~jrn";
// The journal's first four bytes, "VNJ3"; the whole header is zero once invalidated.
inline constexpr uint32_t kJournalMagic = 0x334A4E56;
// The earlier layouts' magics: "VNJ2" kept no new bytes, "VNJ1" had a 44-byte header.
inline constexpr uint32_t kJournalMagicV2 = 0x324A4E56;
inline constexpr uint32_t kJournalMagicV1 = 0x314A4E56;
// Bytes of the journal header before the saved bytes.
inline constexpr size_t kJournalHeaderSize = 68;
inline constexpr size_t kJournalHeaderSizeV1 = 44;
// The most bytes before the flush's start that the anchor sums.
inline constexpr uint32_t kJournalAnchorBytes = 512;
// "VNJ2" flag: the new bytes carry no checksum, and recovery rolls an unfinished-looking table back.
inline constexpr uint32_t kJournalNewUnchecked = 1;
// New ends longer than this are not gathered in memory: the flush encodes them twice, once into
// the journal and once into the table (1 MiB).
inline constexpr size_t kJournalCheckedNewBytes = size_t{1} << 20;
// The most saved bytes a journal may hold: they are the old table's index and trailer, whose
// length the trailer keeps as a positive 32-bit number.
inline constexpr uint64_t kJournalMaxSavedBytes = 0x7FFFFFFF;

// What a journal beside a table file says.
enum class JournalState : uint8_t {
  None,            // no journal, an invalidated one, or a torn one: the table needs nothing
  AwaitsRecovery,  // a complete journal: the table must be checked and perhaps rolled back
};

// The journal's path for a table file.
std::string JournalPathOf(const std::string& tablePath);

// Reads the journal beside the table without changing anything: AwaitsRecovery when its header
// holds (the saved bytes are checked by the recovery itself). Takes no lock of its own.
// Requires: the caller holds the table file (its lock keeps the journal's writers away).
JournalState ProbeJournal(const std::string& tablePath);

// What a complete journal means for the table beside it, judged without changing anything.
enum class JournalVerdict : uint8_t {
  Nothing,   // no complete journal, one torn, or the table untouched or finished: use it as it is
  Foreign,   // a complete journal made for another file or another state of it: never applied
  RollBack,  // the table holds an unfinished change: the saved bytes put it back
};

// Judges the journal beside the table (open for reading) as recovery would, writing nothing.
// With RollBack and oldState given, fills oldState with the table as the rollback would leave it
// (its bytes before the flush's start, then the saved bytes), for a reader who may not write.
// Takes no lock of its own. Raises EOSError when the files cannot be read.
// Requires: the caller holds the table file.
JournalVerdict JudgeJournal(const std::string& tablePath, FileHandle& table, std::string* oldState = nullptr);

// One flush's journal. Record saves what the flush will overwrite; Commit invalidates it once the
// table's new end is on the disk. A journal that is neither committed nor abandoned stays
// complete, so the next open rolls the table back if it was not finished.
class TJournal {
 public:
  // Saves the table's bytes from start to its end and the new bytes, and pushes the journal to
  // the disk (and its folder, the first time). Raises EOSError; the table is then untouched.
  // Requires: table open for reading and writing, start <= oldLength.
  // oldLength is the table's size now.
  TJournal(const std::string& tablePath, FileHandle& table, uint64_t oldLength, uint64_t start,
           std::string_view newBytes);
  // The same for a new end too long to hold: encodeNewEnd writes it to the stream it is given
  // (here the journal), and may be called again later for the table. NewLength tells its end.
  TJournal(const std::string& tablePath, FileHandle& table, uint64_t oldLength, uint64_t start,
           const std::function<void(TStream&)>& encodeNewEnd);
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // The flush's new bytes are on the disk: the journal is invalidated (not pushed: should the
  // invalidation be lost, recovery finds the new state complete and leaves it). Raises EOSError.
  void Commit();
  // True when the journal was made by this flush and its folder pushed.
  bool PushedFolder() const { return pushedFolder_; }
  // The table's length once the new end is written.
  uint64_t NewLength() const { return newLength_; }

 private:
  struct THeader;
  // Reads the anchor and the bytes to save into a buffer whose record (from recordAt on) has
  // room for the header before them and extra bytes after them; fills the header's old part.
  std::string ReadOldEnd(FileHandle& table, THeader& header, size_t extra, size_t& recordAt);
  void OpenJournal(const std::string& tablePath, FileHandle& table);
  void PushAndSettle(const std::string& tablePath);

  FileHandle journal_;
  bool created_ = false;
  bool pushedFolder_ = false;
  uint64_t newLength_ = 0;
};

// Invalidates the journal beside the table, if there is one, and pushes it: before the table file
// is replaced or deleted by other means, so that no old journal is ever applied to another file.
// Raises EOSError.
void RetireJournal(const std::string& tablePath);

// Whether recovery keeps a new state that reached the file whole.
enum class RecoveryMode : uint8_t {
  KeepFinished,  // on open: a change that got to the file whole is kept
  RollBack,      // after a flush of this process failed: its change must not stay
};

// Brings the table back to a state a flush finished: when the journal beside it is complete, made
// for this table, and the table does not hold the new state it describes (or mode is RollBack),
// the saved bytes are written back, the file is cut to its old length and pushed; then the
// journal is invalidated. A journal made for another file is invalidated and the table left alone.
// Restartable: a crash during recovery is recovered by the next. Raises EOSError.
// Requires: table open for reading and writing with no sharing.
void RecoverTable(const std::string& tablePath, FileHandle& table,
                  RecoveryMode mode = RecoveryMode::KeepFinished);

}  // namespace apprepo
