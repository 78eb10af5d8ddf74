#include "platform/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Status OutputFile::Open(const std::string& name, size_t buffer_size,
                        std::unique_ptr<OutputFile>* out) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::Error("open " + name + ": " + ErrnoText(errno));
  out->reset(new OutputFile(name, fd, buffer_size));
  return Status();
}

OutputFile::OutputFile(std::string name, int fd, size_t buffer_size)
    : name_(std::move(name)), fd_(fd), capacity_(buffer_size) {
  buffer_.reserve(capacity_);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailed(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Status();
}

Status OutputFile::WriteFailed(int err) {
  error_ = Status::Error("write " + name_ + ": " + ErrnoText(err));
  return error_;
}

Status OutputFile::WriteAt(uint64_t offset, std::string_view data) {
  if (Status s = Flush(); !s.ok()) return s;
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailed(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return Status();
}

Status OutputFile::Write(std::string_view data) {
  if (!error_.ok()) return error_;
  while (!data.empty()) {
    if (buffer_.empty() && data.size() >= capacity_) {
      // Large writes bypass the buffer.
      return WriteAll(data.data(), data.size());
    }
    const size_t take = std::min(capacity_ - buffer_.size(), data.size());
    buffer_.append(data.data(), take);
    data.remove_prefix(take);
    if (buffer_.size() == capacity_) {
      Status s = Flush();
      if (!s.ok()) return s;
    }
  }
  return Status();
}

Status OutputFile::Flush() {
  if (!error_.ok()) return error_;
  Status s = WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
  return s;
}

Status OutputFile::Close() {
  Status flushed = Flush();
  Status closed = CloseDescriptor();
  return flushed.ok() ? closed : flushed;
}

Status OutputFile::CloseDescriptor() {
  if (fd_ < 0) return Status();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    return Status::Error("close " + name_ + ": " + ErrnoText(errno));
  }
  return Status();
}
