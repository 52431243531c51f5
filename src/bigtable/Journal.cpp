#include "bigtable/Journal.h"

#include <zlib.h>

#include <algorithm>

#include "bigtable/TableFile.h"
#include "buffers/ChunkCodec.h"

namespace apprepo {
namespace {

struct TJournalHeader {
  uint32_t flags = 0;
  uint64_t oldLength = 0, start = 0, newLength = 0;
  uint32_t newCRC = 0, savedCRC = 0;
};

uint32_t Crc32(const void* data, size_t n) {
  return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(data), n));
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
  StoreLE32(Crc32(bytes, 40), bytes + 40);
}

// The header when it holds together: magic, checksum and lengths that agree.
bool DecodeHeader(const uint8_t* bytes, TJournalHeader& header) {
  if (LoadLE32(bytes) != kJournalMagic || LoadLE32(bytes + 40) != Crc32(bytes, 40)) return false;
  header.flags = LoadLE32(bytes + 4);
  header.oldLength = Get64(bytes + 8);
  header.start = Get64(bytes + 16);
  header.newLength = Get64(bytes + 24);
  header.newCRC = LoadLE32(bytes + 32);
  header.savedCRC = LoadLE32(bytes + 36);
  return header.start <= header.oldLength && header.start <= header.newLength;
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

bool ReadAt(FileHandle& file, uint64_t offset, size_t n, std::string& bytes) {
  bytes.resize(n);
  return ReadAt(file, offset, n, bytes.data());
}

void WriteAt(FileHandle& file, uint64_t offset, const void* data, size_t n) {
  tablefile::Seek(file, static_cast<int64_t>(offset), kSeekBegin);
  tablefile::Write(file, data, n);
}

// Zero magic: the journal no longer describes a change.
void Invalidate(FileHandle& journal) {
  const uint8_t zero[4] = {};
  WriteAt(journal, 0, zero, sizeof zero);
}

bool ReadHeader(FileHandle& journal, TJournalHeader& header) {
  std::string bytes;
  return ReadAt(journal, 0, kJournalHeaderSize, bytes) &&
         DecodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()), header);
}

}  // namespace

std::string JournalPathOf(const std::string& tablePath) { return tablePath + kJournalSuffix; }

JournalState ProbeJournal(const std::string& tablePath) {
  FileHandle journal = OpenExistingFile(JournalPathOf(tablePath), false, FileShare::ReadWrite);
  TJournalHeader header;
  return journal.IsOpen() && ReadHeader(journal, header) ? JournalState::AwaitsRecovery : JournalState::None;
}

struct TJournal::THeader : TJournalHeader {};

TJournal::TJournal(const std::string& tablePath, FileHandle& table, uint64_t oldLength, uint64_t start,
                   std::string_view newBytes) {
  THeader header;
  header.oldLength = oldLength;
  header.start = start;
  header.newLength = start + newBytes.size();
  if (newBytes.size() > kJournalCheckedNewBytes) {
    header.flags = kJournalNewUnchecked;
  } else {
    header.newCRC = Crc32(newBytes.data(), newBytes.size());
  }
  Write(tablePath, table, header);
}

TJournal::TJournal(const std::string& tablePath, FileHandle& table, uint64_t oldLength, uint64_t start,
                   uint64_t newLength) {
  THeader header;
  header.oldLength = oldLength;
  header.start = start;
  header.newLength = newLength;
  header.flags = kJournalNewUnchecked;
  Write(tablePath, table, header);
}

void TJournal::Write(const std::string& tablePath, FileHandle& table, THeader& header) {
  unchecked_ = (header.flags & kJournalNewUnchecked) != 0;
  const std::string path = JournalPathOf(tablePath);
  Check(header.start <= header.oldLength && header.start <= header.newLength,
        "TJournal: the flush starts past the end of the file");

  const auto savedLength = static_cast<size_t>(header.oldLength - header.start);
  std::string record(kJournalHeaderSize + savedLength, '\0');
  if (!ReadAt(table, header.start, savedLength, record.data() + kJournalHeaderSize)) {
    throw EOSError("ReadFile", table.Path(), LastErrorText());
  }
  header.savedCRC = Crc32(record.data() + kJournalHeaderSize, savedLength);
  EncodeHeader(header, reinterpret_cast<uint8_t*>(record.data()));

  journal_ = tablefile::Open(path, FileShare::ReadWrite);
  const bool created = !journal_.IsOpen();
  if (created) journal_ = tablefile::Create(path);
  // Bytes past the record, left by a longer earlier one, are never read: the header says how
  // many saved bytes follow it.
  WriteAt(journal_, 0, record.data(), record.size());
  tablefile::PushToDisk(journal_);
  // A new name lasts a power cut only once its folder is pushed; this also keeps a table file
  // created just before.
  if (created) {
    tablefile::PushFolder(path);
    pushedFolder_ = true;
  }
}

void TJournal::Commit() {
  if (!journal_.IsOpen()) return;
  Invalidate(journal_);
  if (unchecked_) tablefile::PushToDisk(journal_);
  journal_.Close();
}

void RetireJournal(const std::string& tablePath) {
  FileHandle journal = tablefile::Open(JournalPathOf(tablePath), FileShare::ReadWrite);
  if (!journal.IsOpen()) return;
  Invalidate(journal);
  tablefile::PushToDisk(journal);
}

void RecoverTable(const std::string& tablePath, FileHandle& table, RecoveryMode mode) {
  FileHandle journal = tablefile::Open(JournalPathOf(tablePath), FileShare::ReadWrite);
  if (!journal.IsOpen()) return;
  TJournalHeader header;
  if (!ReadHeader(journal, header)) return;
  // A journal shorter than its header says was torn; one whose bytes cannot be read is not.
  const auto savedLength = static_cast<size_t>(header.oldLength - header.start);
  const int64_t journalSize = journal.Size();
  if (journalSize < 0) throw EOSError("GetFileSize", journal.Path(), LastErrorText());
  const bool whole = static_cast<uint64_t>(journalSize) >= kJournalHeaderSize + savedLength;
  std::string saved;
  if (whole && !ReadAt(journal, kJournalHeaderSize, savedLength, saved)) {
    throw EOSError("ReadFile", journal.Path(), LastErrorText());
  }
  const bool complete = whole && Crc32(saved.data(), saved.size()) == header.savedCRC;
  if (complete) {
    const int64_t size = table.Size();
    if (size < 0) throw EOSError("GetFileSize", table.Path(), LastErrorText());
    std::string current;
    bool finished = mode == RecoveryMode::KeepFinished && (header.flags & kJournalNewUnchecked) == 0 &&
                    static_cast<uint64_t>(size) == header.newLength;
    if (finished) {
      // The file holds these bytes: a read that fails says nothing about them, and must not
      // roll a finished change back.
      if (!ReadAt(table, header.start, static_cast<size_t>(header.newLength - header.start), current)) {
        throw EOSError("ReadFile", table.Path(), LastErrorText());
      }
      finished = Crc32(current.data(), current.size()) == header.newCRC;
    }
    if (!finished) {
      WriteAt(table, header.start, saved.data(), saved.size());
      tablefile::Seek(table, static_cast<int64_t>(header.oldLength), kSeekBegin);
      tablefile::Truncate(table);
      tablefile::PushToDisk(table);
    }
  }
  // A torn journal was being written when the table was still untouched. Should this
  // invalidation be lost, the next recovery comes to the same result.
  Invalidate(journal);
}

}  // namespace apprepo
