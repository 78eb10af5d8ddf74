// The output file: opened once (create or truncate), written through a buffer,
// closed once. Every error names the operation and the file, as
// "open NAME: reason", "write NAME: reason" or "close NAME: reason".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

// The system's description of an errno value, starting in lower case
// ("no such file or directory").
std::string ErrnoText(int err);

class OutputFile {
 public:
  // Opens `name` for reading and writing, created with mode 0666 (before the
  // umask) when missing, truncated when present.
  static Status Open(const std::string& name, size_t buffer_size,
                     std::unique_ptr<OutputFile>* out);
  ~OutputFile();  // closes without reporting, if Close was not called

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Buffers `data`; bytes reach the file whenever the buffer fills. After a
  // failed write every later write fails with the same error.
  Status Write(std::string_view data);
  // Writes whatever is buffered.
  Status Flush();
  // Overwrites bytes already written, starting at `offset` (after flushing):
  // for formats whose headers are filled in once the data behind them is known.
  Status WriteAt(uint64_t offset, std::string_view data);
  // Flushes, then closes; reports the first failure of the two.
  Status Close();
  // Closes without flushing and reports only the close's own failure (for
  // callers that report write and close failures apart).
  Status CloseDescriptor();

  const std::string& name() const { return name_; }

 private:
  OutputFile(std::string name, int fd, size_t buffer_size);
  Status WriteAll(const char* data, size_t size);
  Status WriteFailed(int err);

  std::string name_;
  int fd_;
  std::string buffer_;
  size_t capacity_;
  Status error_;  // sticky write error
};
