// The calls made on an open file by the output file (platform/output_file),
// the spill file (platform/spill_file) and the background sync
// (platform/background_sync): one seam, so that a test hands in calls that
// fail (a full disk at once or later, an I/O error, a short write, a failed
// sync) and sees each failure reported.
//
// Thread contract: an implementation's calls may be made from two threads at
// once (the writer's and the background sync's); SystemCalls' are the
// system's, which may.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace file {

class FileCalls {
 public:
  virtual ~FileCalls() = default;
  // As write(2), pwrite(2), pwritev(2), fsync(2) and close(2): each may do
  // less than asked, or fail with errno set.
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  virtual ssize_t PWrite(int fd, const void* data, size_t size, off_t offset) = 0;
  virtual ssize_t PWriteV(int fd, const iovec* pieces, int count, off_t offset) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Close(int fd) = 0;
};

// The system's calls. A test derives from it to make one call fail.
class SystemFileCalls : public FileCalls {
 public:
  ssize_t Write(int fd, const void* data, size_t size) override;
  ssize_t PWrite(int fd, const void* data, size_t size, off_t offset) override;
  ssize_t PWriteV(int fd, const iovec* pieces, int count, off_t offset) override;
  int Sync(int fd) override;
  int Close(int fd) override;
};

// The one SystemFileCalls every file uses unless told otherwise.
FileCalls& SystemCalls();

}  // namespace file
