/*
 * Loads files in bounded chunks through POSIX descriptors; failures carry the path and a cause,
 * worded by ErrnoText when a system call failed.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace file {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // An upper-case second letter marks an abbreviation, which keeps its capital; "No such file" has
  // "o" there and becomes "no such file".
  if (!text.empty() && !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

base::Status ReadFile(const std::string& path, size_t max_bytes, std::string* out) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Status::Error("open " + path + ": " + ErrnoText(errno));
  // `why` is built before the call, so close() cannot overwrite the errno it describes.
  const auto fail = [&](const std::string& why) {
    ::close(fd);
    out->clear();
    return base::Status::Error("read " + path + ": " + why);
  };
  const std::string tooLarge =
      "the file is larger than the limit of " + std::to_string(max_bytes) + " bytes";
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(tooLarge);
    out->reserve(static_cast<size_t>(st.st_size));
  }
  // Pipes and devices tell no size: reading stops one byte past the limit.
  char buf[65536];
  while (true) {
    // Cannot wrap, since a larger size has already returned. With max_bytes 10 and 10 bytes held,
    // room is 0 and want is 1: that read finds either the end or one byte too many.
    const size_t room = max_bytes - out->size();
    const size_t want = room >= sizeof buf ? sizeof buf : room + 1;
    const ssize_t n = ::read(fd, buf, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrnoText(errno));
    }
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > max_bytes) return fail(tooLarge);
  }
  ::close(fd);
  return base::Status();
}

}  // namespace file
