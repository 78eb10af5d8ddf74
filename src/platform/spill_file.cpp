#include "platform/spill_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/interrupt.h"
#include "platform/file.h"
#include "platform/run_counts.h"

namespace spill {
namespace {

// The errors of a directory that takes no new file, or is not there: the
// file goes to $TMPDIR instead (a missing directory is the output's error to
// report, when it is opened).
bool RefusesNewFiles(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOENT || err == ENOTDIR;
}

// The errors of a file system without O_TMPFILE.
bool LacksTmpFile(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// A file without a name in `dir`, open for reading and writing; -1 with errno.
int OpenUnnamed(const std::string& dir, SpillFile::Making making) {
  if (making == SpillFile::Making::kUnnamed) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || !LacksTmpFile(errno)) return fd;
  }
  // Signals wait until the name is gone, so an interrupt never leaves it.
  std::string path = dir + "/.gatesync-spill.XXXXXX";
  int fd, err;
  {
    interrupt::Held held;
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    err = errno;
    if (fd >= 0) ::unlink(path.c_str());
  }
  errno = err;
  return fd;
}

// `path` made absolute where it resolves, for the errors.
std::string Shown(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string shown(real);
  std::free(real);
  return shown;
}

}  // namespace

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::string DirectoryFor(const std::string& output) {
  struct stat st;
  if (output.empty()) return TempDirectory();  // the run fails on the name later
  if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return TempDirectory();
  // An existing output may be a link: its target's directory is where the
  // output is written.
  const std::string path = Shown(output);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

base::Status SpillFile::Create(const std::string& output, file::FileCalls* calls,
                               std::unique_ptr<SpillFile>* out, Making making) {
  std::string dir = DirectoryFor(output);
  int fd = OpenUnnamed(dir, making);
  if (fd < 0 && RefusesNewFiles(errno)) {
    const std::string temp = TempDirectory();
    if (temp != dir) {
      dir = temp;
      fd = OpenUnnamed(dir, making);
    }
  }
  if (fd < 0) return base::Status::Error("spill pages to " + Shown(dir) + ": " + file::ErrnoText(errno));
  out->reset(new SpillFile(fd, Shown(dir), calls));
  return base::Status();
}

SpillFile::~SpillFile() {
  for (const Window& w : windows_) ::munmap(const_cast<char*>(w.start), w.size);
  ::close(fd_);
}

base::Status SpillFile::Failed(int err) {
  // The file keeps what it holds: views of it may still be read until the
  // run ends, and its room comes back when it is closed.
  error_ = base::Status::Error("spill pages to " + directory_ + ": " + file::ErrnoText(err));
  return error_;
}

base::Status SpillFile::Append(std::span<const std::string_view> pieces, std::string_view* placed) {
  if (!error_.ok()) return error_;
  static const char kZeros[kAlign] = {};
  std::vector<iovec> io;
  io.reserve(pieces.size() * 2);
  std::vector<uint64_t> offsets(pieces.size());
  uint64_t end = size_;
  for (size_t i = 0; i < pieces.size(); ++i) {
    offsets[i] = end;
    io.push_back({const_cast<char*>(pieces[i].data()), pieces[i].size()});
    end += pieces[i].size();
    if (const size_t pad = (kAlign - end % kAlign) % kAlign; pad != 0) {
      io.push_back({const_cast<char*>(kZeros), pad});
      end += pad;
    }
  }
  uint64_t at = size_;
  for (size_t first = 0; first < io.size();) {
    const int count = static_cast<int>(std::min<size_t>(io.size() - first, IOV_MAX));
    const ssize_t n = calls_->PWriteV(fd_, &io[first], count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(errno);
    if (n == 0) return Failed(ENOSPC);  // a write that makes no progress
    at += static_cast<uint64_t>(n);
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      const size_t step = std::min(left, io[first].iov_len);
      io[first].iov_base = static_cast<char*>(io[first].iov_base) + step;
      io[first].iov_len -= step;
      left -= step;
      if (io[first].iov_len == 0) ++first;
    }
    while (first < io.size() && io[first].iov_len == 0) ++first;
  }
  const char* base = nullptr;
  if (end > size_) {
    if (base::Status s = Map(size_, end, &base); !s.ok()) return s;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    placed[i] = pieces[i].empty() ? std::string_view()
                                  : std::string_view(base + (offsets[i] - size_), pieces[i].size());
  }
  stats::Add(&stats::RunCounts::spilled_bytes, static_cast<int64_t>(end - size_));
  size_ = end;
  return base::Status();
}

base::Status SpillFile::Map(uint64_t begin, uint64_t end, const char** at) {
  if (!windows_.empty()) {
    const Window& w = windows_.back();
    if (begin >= w.offset && end <= w.offset + w.size) {
      *at = w.start + (begin - w.offset);
      return base::Status();
    }
  }
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t offset = begin / page * page;
  const size_t size = std::max<size_t>(kWindowSize, (end - offset + page - 1) / page * page);
  // Bytes past the end of the file are mapped but never read: each view
  // lies within what has been written.
  void* start = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(offset));
  if (start == MAP_FAILED) return Failed(errno);
  windows_.push_back({static_cast<const char*>(start), offset, size});
  *at = windows_.back().start + (begin - offset);
  return base::Status();
}

void SpillFile::Release(std::string_view region) {
  if (region.empty()) return;
  // Rounded outwards to whole pages: the mapping is of the file, shared and
  // read-only, so a neighbour's page dropped as well is only read again.
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(region.data()) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(region.data()) + region.size() + page - 1) / page * page;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace spill
