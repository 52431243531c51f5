#include "bigtable/Journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "bigtable/BigTable.h"
#include "bigtable/TableFile.h"
#include "buffers/ChunkCodec.h"

namespace apprepo {
namespace {

// A table file's trailer, as a size for the byte copies here.
constexpr size_t kTrailerBytes = static_cast<size_t>(kTrailerSize);
// Pieces in which recovery reads and copies: its memory does not grow with what a journal says.
constexpr size_t kCopyPiece = size_t{1} << 16;

// Which layout a journal was written in.
enum class Layout : uint8_t {
  V1,       // no anchor, no trailers, no new bytes
  V2,       // anchor and trailers, no new bytes
  Current,  // the new bytes follow the saved ones
};

struct TJournalHeader {
  uint32_t flags = 0;
  uint64_t oldLength = 0, start = 0, newLength = 0;
  uint32_t newCRC = 0, savedCRC = 0;
  uint32_t anchorLength = 0, anchorCRC = 0;
  Layout layout = Layout::Current;
  uint8_t oldTrailer[kTrailerBytes] = {}, newTrailer[kTrailerBytes] = {};
  size_t headerSize = kJournalHeaderSize;

  uint64_t SavedLength() const { return oldLength - start; }
  uint64_t NewBytesLength() const { return newLength - start; }
  // Where the new bytes begin in the journal (current layout).
  uint64_t NewBytesAt() const { return headerSize + SavedLength(); }
  bool Unchecked() const { return layout == Layout::V2 && (flags & kJournalNewUnchecked) != 0; }
};

// True when the flush's old state was a table file, whose index and trailer the saved bytes are.
bool SavedATable(const TJournalHeader& header) {
  return header.oldLength >= static_cast<uint64_t>(kMinTableFileSize) && header.SavedLength() >= kTrailerBytes;
}

uint32_t Crc32(const void* data, size_t n, uint32_t crc = 0) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), n));
}

void Put64(uint8_t* at, uint64_t value) {
  StoreLE32(static_cast<uint32_t>(value >> 32), StoreLE32(static_cast<uint32_t>(value), at));
}
uint64_t Get64(const uint8_t* at) { return uint64_t{LoadLE32(at + 4)} << 32 | LoadLE32(at); }

void EncodeHeader(const TJournalHeader& header, uint8_t* bytes) {
  StoreLE32(kJournalMagic, bytes);
  StoreLE32(header.flags, bytes + 4);
  Put64(bytes + 8, header.oldLength);
  Put64(bytes + 16, header.start);
  Put64(bytes + 24, header.newLength);
  StoreLE32(header.newCRC, bytes + 32);
  StoreLE32(header.savedCRC, bytes + 36);
  StoreLE32(header.anchorLength, bytes + 40);
  StoreLE32(header.anchorCRC, bytes + 44);
  std::memcpy(bytes + 48, header.oldTrailer, 8);
  std::memcpy(bytes + 56, header.newTrailer, 8);
  StoreLE32(Crc32(bytes, 64), bytes + 64);
}

// The header of either layout from the first count bytes, when it holds together: magic,
// checksum and lengths that a flush could have written. The lengths are judged in 64 bits on
// every target; what they say is still to be checked against the files.
bool DecodeHeader(const uint8_t* bytes, size_t count, TJournalHeader& header) {
  if (count < kJournalHeaderSizeV1) return false;
  const uint32_t magic = LoadLE32(bytes);
  if (magic == kJournalMagic || magic == kJournalMagicV2) {
    if (count < kJournalHeaderSize || LoadLE32(bytes + 64) != Crc32(bytes, 64)) return false;
    std::memcpy(header.oldTrailer, bytes + 48, 8);
    std::memcpy(header.newTrailer, bytes + 56, 8);
    header.anchorLength = LoadLE32(bytes + 40);
    header.anchorCRC = LoadLE32(bytes + 44);
    header.layout = magic == kJournalMagic ? Layout::Current : Layout::V2;
    header.headerSize = kJournalHeaderSize;
  } else if (magic == kJournalMagicV1) {
    if (LoadLE32(bytes + 40) != Crc32(bytes, 40)) return false;
    header.layout = Layout::V1;
    header.headerSize = kJournalHeaderSizeV1;
  } else {
    return false;
  }
  header.flags = LoadLE32(bytes + 4);
  header.oldLength = Get64(bytes + 8);
  header.start = Get64(bytes + 16);
  header.newLength = Get64(bytes + 24);
  header.newCRC = LoadLE32(bytes + 32);
  header.savedCRC = LoadLE32(bytes + 36);
  if (header.start > header.oldLength || header.start > header.newLength) return false;
  if (header.anchorLength > kJournalAnchorBytes || header.anchorLength > header.start) return false;
  if (header.layout != Layout::Current) {
    // A summed new end is short by construction: a longer one is no journal a flush wrote.
    return header.Unchecked() || header.NewBytesLength() <= kJournalCheckedNewBytes;
  }
  // The saved bytes are the old table's index and trailer, as long as that trailer says (or, for
  // a file too short to be a table, which reads as empty, all there was); the new bytes end in a
  // trailer of the same class whose index lies inside them.
  const uint64_t saved = header.SavedLength();
  if (saved > kJournalMaxSavedBytes) return false;
  if (SavedATable(header) && (LoadLE32(header.oldTrailer) != saved ||
                              LoadLE32(header.oldTrailer + 4) != LoadLE32(header.newTrailer + 4))) {
    return false;
  }
  const uint64_t added = header.NewBytesLength();
  return added >= kTrailerBytes && LoadLE32(header.newTrailer) >= kTrailerBytes &&
         LoadLE32(header.newTrailer) <= added;
}

// Reads n bytes at offset into destination; false when the file holds fewer or the read fails.
bool ReadAt(FileHandle& file, uint64_t offset, size_t n, char* destination) {
  if (file.Seek(static_cast<int64_t>(offset), kSeekBegin) != static_cast<int64_t>(offset)) return false;
  size_t done = 0;
  while (done < n) {
    const size_t piece = std::min<size_t>(n - done, 1u << 30);
    const int32_t count = file.Read(destination + done, static_cast<int32_t>(piece));
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

// The CRC-32 of n bytes at offset, read in pieces. Every range summed lies inside the file, as
// its size said: a read that fails says nothing about the bytes, and must decide nothing (a
// finished change rolled back, a whole journal taken for a torn one), so it raises EOSError.
uint32_t CrcAt(FileHandle& file, uint64_t offset, uint64_t n) {
  std::string piece(static_cast<size_t>(std::min<uint64_t>(n, kCopyPiece)), '\0');
  uint32_t crc = 0;
  for (uint64_t done = 0; done < n;) {
    const auto length = static_cast<size_t>(std::min<uint64_t>(n - done, kCopyPiece));
    if (!ReadAt(file, offset + done, length, piece.data())) throw EOSError("ReadFile", file.Path(), LastErrorText());
    crc = Crc32(piece.data(), length, crc);
    done += length;
  }
  return crc;
}

void WriteAt(FileHandle& file, uint64_t offset, const void* data, size_t n) {
  tablefile::Seek(file, static_cast<int64_t>(offset), kSeekBegin);
  tablefile::Write(file, data, n);
}

// A zero header: the journal no longer describes a change. All of it, not only the magic: the next
// record is written over it in place, and a sector torn after that record's magic must not bring
// back an old header whose checksum still holds.
void Invalidate(FileHandle& journal) {
  const uint8_t zero[kJournalHeaderSize] = {};
  WriteAt(journal, 0, zero, sizeof zero);
}

bool ReadHeader(FileHandle& journal, TJournalHeader& header) {
  uint8_t bytes[kJournalHeaderSize];
  size_t count = 0;
  while (count < sizeof bytes) {
    const int32_t read =
        journal.ReadAt(static_cast<int64_t>(count), bytes + count, static_cast<int32_t>(sizeof bytes - count));
    if (read <= 0) break;
    count += static_cast<size_t>(read);
  }
  return DecodeHeader(bytes, count, header);
}

// True when the journal holds every byte its header promises (the saved bytes, and in the current
// layout the new ones), with their checksums, and the saved bytes end in the old trailer: the
// lengths are checked against the journal's size before anything is read.
bool SavedBytesComplete(FileHandle& journal, const TJournalHeader& header) {
  const int64_t signedSize = journal.Size();
  // A size the system would not tell says nothing about the journal.
  if (signedSize < 0) throw EOSError("GetFileSize", journal.Path(), LastErrorText());
  const auto size = static_cast<uint64_t>(signedSize);
  const uint64_t needed = header.layout == Layout::Current ? header.NewBytesLength() : 0;
  if (size < header.headerSize || size - header.headerSize < header.SavedLength() ||
      size - header.headerSize - header.SavedLength() < needed) {
    return false;
  }
  if (header.layout == Layout::Current && SavedATable(header)) {
    uint8_t trailer[kTrailerBytes];
    if (!ReadAt(journal, header.NewBytesAt() - kTrailerBytes, kTrailerBytes, reinterpret_cast<char*>(trailer))) {
      throw EOSError("ReadFile", journal.Path(), LastErrorText());
    }
    if (std::memcmp(trailer, header.oldTrailer, kTrailerBytes) != 0) return false;
  }
  if (CrcAt(journal, header.headerSize, header.SavedLength()) != header.savedCRC) return false;
  return header.layout != Layout::Current || CrcAt(journal, header.NewBytesAt(), needed) == header.newCRC;
}

enum class TableState : uint8_t { Foreign, Untouched, Finished, Unfinished };

// True when the table ends in a trailer of the journal's table class that is neither the old nor
// the new one (earlier layouts' guess at a sound table of its own, which a flush stopped before
// its cut can fool).
bool EndsInAnotherTrailer(const TJournalHeader& header, FileHandle& table, uint64_t size) {
  if (size < kTrailerBytes) return false;
  uint8_t trailer[kTrailerBytes];
  if (!ReadAt(table, size - kTrailerBytes, kTrailerBytes, reinterpret_cast<char*>(trailer))) {
    throw EOSError("ReadFile", table.Path(), LastErrorText());
  }
  const uint32_t indexLength = LoadLE32(trailer);
  return LoadLE32(trailer + 4) == LoadLE32(header.newTrailer + 4) && indexLength >= kTrailerBytes &&
         indexLength <= size && std::memcmp(trailer, header.oldTrailer, kTrailerBytes) != 0 &&
         std::memcmp(trailer, header.newTrailer, kTrailerBytes) != 0;
}

// What the table is to a complete journal of an earlier layout, which kept only the new bytes'
// checksum: judged by the trailer at the table's end.
TableState StateOfTableByTrailer(const TJournalHeader& header, FileHandle& table, uint64_t size, bool keepFinished) {
  if (keepFinished && !header.Unchecked() && size == header.newLength &&
      CrcAt(table, header.start, header.NewBytesLength()) == header.newCRC) {
    return TableState::Finished;
  }
  if (size == header.oldLength && CrcAt(table, header.start, header.SavedLength()) == header.savedCRC) {
    return TableState::Untouched;
  }
  if (header.layout == Layout::V2 && EndsInAnotherTrailer(header, table, size)) return TableState::Foreign;
  return TableState::Unfinished;
}

// What the table's bytes from start on are to the journal's old and new bytes, compared in pieces.
struct TComparison {
  bool allOld = true;  // every byte is the old one's
  bool allNew = true;  // every byte is the new one's
  bool mixed = true;   // every byte is the old one's, the new one's or zero
};

TComparison CompareWithJournal(const TJournalHeader& header, FileHandle& journal, FileHandle& table, uint64_t size) {
  TComparison result;
  const uint64_t saved = header.SavedLength(), added = header.NewBytesLength();
  const uint64_t length = size - header.start;
  std::string tableBytes(static_cast<size_t>(std::min<uint64_t>(length, kCopyPiece)), '\0');
  std::string oldBytes(tableBytes.size(), '\0'), newBytes(tableBytes.size(), '\0');
  for (uint64_t done = 0; done < length && result.mixed;) {
    const auto piece = static_cast<size_t>(std::min<uint64_t>(length - done, kCopyPiece));
    // The parts of the piece that the old and the new state have (both may end inside it).
    const auto oldPart = static_cast<size_t>(done < saved ? std::min<uint64_t>(saved - done, piece) : 0);
    const auto newPart = static_cast<size_t>(done < added ? std::min<uint64_t>(added - done, piece) : 0);
    if (!ReadAt(table, header.start + done, piece, tableBytes.data())) {
      throw EOSError("ReadFile", table.Path(), LastErrorText());
    }
    if (oldPart > 0 && !ReadAt(journal, header.headerSize + done, oldPart, oldBytes.data())) {
      throw EOSError("ReadFile", journal.Path(), LastErrorText());
    }
    if (newPart > 0 && !ReadAt(journal, header.NewBytesAt() + done, newPart, newBytes.data())) {
      throw EOSError("ReadFile", journal.Path(), LastErrorText());
    }
    result.allOld = result.allOld && oldPart == piece && std::memcmp(tableBytes.data(), oldBytes.data(), piece) == 0;
    result.allNew = result.allNew && newPart == piece && std::memcmp(tableBytes.data(), newBytes.data(), piece) == 0;
    if (!result.allOld && !result.allNew) {
      for (size_t i = 0; i < piece && result.mixed; ++i) {
        const char byte = tableBytes[i];
        result.mixed = byte == 0 || (i < oldPart && byte == oldBytes[i]) || (i < newPart && byte == newBytes[i]);
      }
    }
    done += piece;
  }
  return result;
}

// What the table is to a complete journal (see the file comment in Journal.h).
TableState StateOfTable(const TJournalHeader& header, FileHandle& journal, FileHandle& table, bool keepFinished) {
  const int64_t signedSize = table.Size();
  if (signedSize < 0) throw EOSError("GetFileSize", table.Path(), LastErrorText());
  const auto size = static_cast<uint64_t>(signedSize);
  if (size < header.start || size > std::max(header.oldLength, header.newLength)) return TableState::Foreign;
  if (header.layout != Layout::V1 &&
      CrcAt(table, header.start - header.anchorLength, header.anchorLength) != header.anchorCRC) {
    return TableState::Foreign;
  }
  if (header.layout != Layout::Current) return StateOfTableByTrailer(header, table, size, keepFinished);
  const TComparison comparison = CompareWithJournal(header, journal, table, size);
  if (comparison.allNew && size == header.newLength) {
    return keepFinished ? TableState::Finished : TableState::Unfinished;
  }
  if (comparison.allOld && size == header.oldLength) return TableState::Untouched;
  return comparison.mixed ? TableState::Unfinished : TableState::Foreign;
}

// Copies the saved bytes back over the table from start, in pieces.
void CopySavedBytes(FileHandle& journal, const TJournalHeader& header, FileHandle& table) {
  std::string piece(static_cast<size_t>(std::min<uint64_t>(header.SavedLength(), kCopyPiece)), '\0');
  for (uint64_t done = 0; done < header.SavedLength();) {
    const auto length = static_cast<size_t>(std::min<uint64_t>(header.SavedLength() - done, kCopyPiece));
    if (!ReadAt(journal, header.headerSize + done, length, piece.data())) {
      throw EOSError("ReadFile", journal.Path(), LastErrorText());
    }
    WriteAt(table, header.start + done, piece.data(), length);
    done += length;
  }
}

}  // namespace

std::string JournalPathOf(const std::string& tablePath) { return tablePath + kJournalSuffix; }

JournalState ProbeJournal(const std::string& tablePath) {
  // The table's lock, which the caller holds, keeps every writer of the journal away.
  FileHandle journal = OpenFileUnlocked(JournalPathOf(tablePath));
  TJournalHeader header;
  return journal.IsOpen() && ReadHeader(journal, header) ? JournalState::AwaitsRecovery : JournalState::None;
}

JournalVerdict JudgeJournal(const std::string& tablePath, FileHandle& table, std::string* oldState) {
  FileHandle journal = OpenFileUnlocked(JournalPathOf(tablePath));
  TJournalHeader header;
  if (!journal.IsOpen() || !ReadHeader(journal, header) || !SavedBytesComplete(journal, header)) {
    return JournalVerdict::Nothing;
  }
  switch (StateOfTable(header, journal, table, true)) {
    case TableState::Foreign: return JournalVerdict::Foreign;
    case TableState::Untouched:
    case TableState::Finished: return JournalVerdict::Nothing;
    case TableState::Unfinished: break;
  }
  if (oldState != nullptr) {
    // Both lengths were checked against the files they are read from.
    const auto start = static_cast<size_t>(header.start);
    oldState->resize(start + static_cast<size_t>(header.SavedLength()));
    if (!ReadAt(table, 0, start, oldState->data())) throw EOSError("ReadFile", table.Path(), LastErrorText());
    if (!ReadAt(journal, header.headerSize, oldState->size() - start, oldState->data() + start)) {
      throw EOSError("ReadFile", journal.Path(), LastErrorText());
    }
  }
  return JournalVerdict::RollBack;
}

struct TJournal::THeader : TJournalHeader {};

namespace {

// The new end on its way into the journal: summed and counted, its last bytes kept.
class TNewEndStream final : public TStream {
 public:
  TNewEndStream(FileHandle& journal, uint64_t at) : journal_(journal), at_(at) {}
  void Write(const uint8_t* data, size_t n) override {
    WriteAt(journal_, at_ + count_, data, n);
    crc_ = Crc32(data, n, crc_);
    if (n >= kTrailerBytes) {
      std::memcpy(last_, data + n - kTrailerBytes, kTrailerBytes);
    } else {
      std::memmove(last_, last_ + n, kTrailerBytes - n);
      std::memcpy(last_ + kTrailerBytes - n, data, n);
    }
    count_ += n;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    Check(offset == 0 && origin != kSeekBegin, "TNewEndStream: only appended to");
    return static_cast<int64_t>(count_);
  }
  uint64_t Count() const { return count_; }
  uint32_t Crc() const { return crc_; }
  const uint8_t* Trailer() const { return last_; }

 private:
  FileHandle& journal_;
  uint64_t at_;
  uint64_t count_ = 0;
  uint32_t crc_ = 0;
  uint8_t last_[kTrailerBytes] = {};
};

}  // namespace

std::string TJournal::ReadOldEnd(FileHandle& table, THeader& header, size_t extra, size_t& recordAt) {
  Check(header.start <= header.oldLength, "TJournal: the flush starts past the end of the file");
  Check(header.SavedLength() <= kJournalMaxSavedBytes, "TJournal: the old end is too long to save");
  header.anchorLength = static_cast<uint32_t>(std::min<uint64_t>(header.start, kJournalAnchorBytes));
  // One read takes the anchor and the bytes to save; the header then goes where the anchor was
  // (or before it, for a table shorter than a header), so that the record is one buffer.
  const auto savedLength = static_cast<size_t>(header.SavedLength());
  const size_t front = std::max<size_t>(header.anchorLength, kJournalHeaderSize);
  std::string bytes(front + savedLength + extra, '\0');
  char* const anchor = bytes.data() + front - header.anchorLength;
  if (!ReadAt(table, header.start - header.anchorLength, header.anchorLength + savedLength, anchor)) {
    throw EOSError("ReadFile", table.Path(), LastErrorText());
  }
  header.anchorCRC = Crc32(anchor, header.anchorLength);
  header.savedCRC = Crc32(bytes.data() + front, savedLength);
  if (savedLength >= kTrailerBytes) std::memcpy(header.oldTrailer, bytes.data() + front + savedLength - kTrailerBytes, kTrailerBytes);
  recordAt = front - kJournalHeaderSize;
  return bytes;
}

void TJournal::OpenJournal(const std::string& tablePath, FileHandle& table) {
  const std::string path = JournalPathOf(tablePath);
  // Waits like the table's opens: a scanner may hold a file just written for a moment.
  journal_ = tablefile::OpenWaiting(path, true, FileShare::ReadWrite, nullptr);
  created_ = !journal_.IsOpen();
  if (created_) {
    journal_ = tablefile::Create(path);
    // The journal holds the table's bytes: it is readable by whoever may read the table.
    CopyOwnerAndMode(table, journal_);
  }
}

void TJournal::PushAndSettle(const std::string& tablePath) {
  tablefile::PushToDisk(journal_);
  // A new name lasts a power cut only once its folder is pushed; this also keeps a table file
  // created just before.
  if (created_) {
    tablefile::PushFolder(JournalPathOf(tablePath));
    pushedFolder_ = true;
  }
}

TJournal::TJournal(const std::string& tablePath, FileHandle& table, uint64_t oldLength, uint64_t start,
                   std::string_view newBytes) {
  THeader header;
  header.oldLength = oldLength;
  header.start = start;
  header.newLength = newLength_ = start + newBytes.size();
  header.newCRC = Crc32(newBytes.data(), newBytes.size());
  if (newBytes.size() >= kTrailerBytes) std::memcpy(header.newTrailer, newBytes.data() + newBytes.size() - kTrailerBytes, kTrailerBytes);
  size_t recordAt = 0;
  std::string bytes = ReadOldEnd(table, header, newBytes.size(), recordAt);
  std::memcpy(bytes.data() + bytes.size() - newBytes.size(), newBytes.data(), newBytes.size());
  EncodeHeader(header, reinterpret_cast<uint8_t*>(bytes.data() + recordAt));
  OpenJournal(tablePath, table);
  // Bytes past the record, left by a longer earlier one, are never read: the header says how
  // many bytes follow it.
  WriteAt(journal_, 0, bytes.data() + recordAt, bytes.size() - recordAt);
  PushAndSettle(tablePath);
}

TJournal::TJournal(const std::string& tablePath, FileHandle& table, uint64_t oldLength, uint64_t start,
                   const std::function<void(TStream&)>& encodeNewEnd) {
  THeader header;
  header.oldLength = oldLength;
  header.start = start;
  size_t recordAt = 0;
  std::string bytes = ReadOldEnd(table, header, 0, recordAt);
  char* const record = bytes.data() + recordAt;
  const size_t recordSize = bytes.size() - recordAt;
  OpenJournal(tablePath, table);
  // The body first, the header last: until the header is written the journal's header is the
  // zero one an invalidation left, and a journal cut short describes nothing.
  WriteAt(journal_, kJournalHeaderSize, record + kJournalHeaderSize, recordSize - kJournalHeaderSize);
  TNewEndStream newEnd(journal_, recordSize);
  encodeNewEnd(newEnd);
  header.newLength = newLength_ = start + newEnd.Count();
  header.newCRC = newEnd.Crc();
  std::memcpy(header.newTrailer, newEnd.Trailer(), kTrailerBytes);
  EncodeHeader(header, reinterpret_cast<uint8_t*>(record));
  WriteAt(journal_, 0, record, kJournalHeaderSize);
  PushAndSettle(tablePath);
}

void TJournal::Commit() {
  if (!journal_.IsOpen()) return;
  Invalidate(journal_);
  journal_.Close();
}

void RetireJournal(const std::string& tablePath) {
  FileHandle journal = tablefile::OpenWaiting(JournalPathOf(tablePath), true, FileShare::ReadWrite, nullptr);
  if (!journal.IsOpen()) return;
  Invalidate(journal);
  tablefile::PushToDisk(journal);
}

void RecoverTable(const std::string& tablePath, FileHandle& table, RecoveryMode mode) {
  FileHandle journal = tablefile::OpenWaiting(JournalPathOf(tablePath), true, FileShare::ReadWrite, nullptr);
  if (!journal.IsOpen()) return;
  TJournalHeader header;
  if (!ReadHeader(journal, header)) return;
  // A torn journal was being written when the table was still untouched, and one made for
  // another file is not this table's: both are only invalidated.
  if (SavedBytesComplete(journal, header) &&
      StateOfTable(header, journal, table, mode == RecoveryMode::KeepFinished) == TableState::Unfinished) {
    CopySavedBytes(journal, header, table);
    tablefile::Seek(table, static_cast<int64_t>(header.oldLength), kSeekBegin);
    tablefile::Truncate(table);
    tablefile::PushToDisk(table);
  }
  // Should this invalidation be lost, the next recovery comes to the same result.
  Invalidate(journal);
}

}  // namespace apprepo
