// The rollback journal beside a table file ("<table>.~jrn"): before a flush overwrites the end of
// a table file it saves those bytes here, so that a flush cut short by a crash or a power cut is
// rolled back by the next open. The journal file stays once made; a finished flush invalidates it
// in place, which costs one small write instead of creating, pushing and deleting a file.
//
// Journal layout, little-endian (our own file; the table file's bytes never change for it):
//   0  magic "VNJ2"            4  flags                 8  old table length
//   16 start: where the flush writes                    24 new table length
//   32 CRC-32 of the new bytes [start, new length)      36 CRC-32 of the saved bytes
//   40 anchor length n         44 CRC-32 of the table's [start - n, start), which no flush touches
//   48 the old table's last 8 bytes (its trailer)       56 the new table's last 8 bytes
//   64 CRC-32 of bytes 0..63   68 the saved bytes: the old table's [start, old length)
// A journal is complete when its magic, header checksum and saved bytes' checksum hold; any
// other journal was torn while being written, before the table was touched. (Journals of the
// first layout, "VNJ1" with a 44-byte header, neither anchor nor trailers, are still read.)
//
// A complete journal is applied only to the state it was made for: the table's bytes before start
// unchanged (anchor), a size an interrupted flush or rollback could leave (start .. the longer of
// the two lengths), and no trailer of another table at its end (a sound table whose trailer is
// neither the old nor the new one). Anything else (a backup copied back, a file another program
// put in place, a new table where the old one was lost) is not this journal's, and the journal is
// retired without touching the table. The content decides, not the file's identity: a copy of the
// whole folder keeps its meaning.
//
// The new bytes' checksum lets recovery tell a finished flush from an unfinished one, so the
// invalidation needs no push. For a long new end (a bulk load) summing it costs more than a push:
// such a journal is flagged unchecked, recovery always rolls it back, and its invalidation is
// pushed before the flush returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace apprepo {

// Appended to the table path to name its journal.
inline constexpr const char* kJournalSuffix = ".~jrn";
// The journal's first four bytes, "VNJ2"; the whole header is zero once invalidated.
inline constexpr uint32_t kJournalMagic = 0x324A4E56;
// The first layout's magic, "VNJ1".
inline constexpr uint32_t kJournalMagicV1 = 0x314A4E56;
// Bytes of the journal header before the saved bytes.
inline constexpr size_t kJournalHeaderSize = 68;
inline constexpr size_t kJournalHeaderSizeV1 = 44;
// The most bytes before the flush's start that the anchor sums.
inline constexpr uint32_t kJournalAnchorBytes = 512;
// Flag: the new bytes carry no checksum (see above).
inline constexpr uint32_t kJournalNewUnchecked = 1;
// New ends longer than this are not summed: a push costs less (1 MiB).
inline constexpr size_t kJournalCheckedNewBytes = size_t{1} << 20;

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
  // Saves the table's bytes from start to its end, with the new bytes' checksum, and pushes the
  // journal to the disk (and its folder, the first time). Raises EOSError; the table is then
  // untouched. Requires: table open for reading and writing, start <= oldLength.
  // oldLength is the table's size now.
  TJournal(const std::string& tablePath, FileHandle& table, uint64_t oldLength, uint64_t start,
           std::string_view newBytes);
  // The same for a new end that is not summed: unchecked, whatever its length; newTrailer is its
  // last 8 bytes.
  TJournal(const std::string& tablePath, FileHandle& table, uint64_t oldLength, uint64_t start, uint64_t newLength,
           const uint8_t* newTrailer);
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // The flush's new bytes are on the disk: the journal is invalidated (not pushed: should the
  // invalidation be lost, recovery finds the new state complete and leaves it; pushed for an
  // unchecked journal, which recovery would roll back). Raises EOSError.
  void Commit();
  // True when the journal was made by this flush and its folder pushed.
  bool PushedFolder() const { return pushedFolder_; }

 private:
  struct THeader;
  void Write(const std::string& tablePath, FileHandle& table, THeader& header);

  FileHandle journal_;
  bool pushedFolder_ = false;
  bool unchecked_ = false;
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
