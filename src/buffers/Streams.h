// Byte sinks for the writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace apprepo {

// Where a writer's full buffers go.
class TStream {
 public:
  virtual ~TStream() = default;
  // Writes all n bytes. Raises EOSError (or the stream's own error) on failure or a short write.
  virtual void Write(const uint8_t* data, size_t n) = 0;
  // Moves the stream position; the new position. A file stream raises EOSError when it cannot.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
};

// A stream over an open file that it does not own or close.
class THandleStream : public TStream {
 public:
  explicit THandleStream(FileHandle& file) : file_(file) {}
  void Write(const uint8_t* data, size_t n) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  FileHandle& File() { return file_; }

 private:
  FileHandle& file_;
};

// A stream that creates (or truncates) a file by name, with no sharing, and closes it when destroyed.
class TFileStream : public TStream {
 public:
  // Raises EOSError naming the file and the system's reason when it cannot be created.
  explicit TFileStream(const std::string& path);
  void Write(const uint8_t* data, size_t n) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  FileHandle& File() { return file_; }

 private:
  FileHandle file_;
};

// An in-memory stream, for tests and for building bytes.
class TStringStream : public TStream {
 public:
  void Write(const uint8_t* data, size_t n) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  const std::string& Bytes() const { return bytes_; }
  // Sizes of the writes received, in order.
  const std::vector<size_t>& WriteSizes() const { return writes_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
  std::vector<size_t> writes_;
};

}  // namespace apprepo
