#include "platform/file_calls.h"

#include <unistd.h>

namespace file {

ssize_t SystemFileCalls::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

ssize_t SystemFileCalls::PWrite(int fd, const void* data, size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}

ssize_t SystemFileCalls::PWriteV(int fd, const iovec* pieces, int count, off_t offset) {
  return ::pwritev(fd, pieces, count, offset);
}

int SystemFileCalls::Sync(int fd) { return ::fsync(fd); }

int SystemFileCalls::Close(int fd) { return ::close(fd); }

FileCalls& SystemCalls() {
  static SystemFileCalls calls;
  return calls;
}

}  // namespace file
