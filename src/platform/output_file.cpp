#include "platform/output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/mutex.h"

namespace file {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit
// A replacement is synced in the background each time it has grown by this
// many bytes, rather than all at once when it is kept.
constexpr uint64_t kSyncStep = uint64_t{4} << 20;
// The output's name inside the hidden file's name is cut to this many bytes,
// so the hidden name fits where the output's own name fits.
constexpr size_t kMaxNameInTemp = 200;

// Hidden files being written, for an interrupt to remove. A handler reads
// `path` only while `armed` is set.
struct PendingTemp {
  char path[PATH_MAX];
  std::atomic<bool> armed{false};
  bool claimed = false;
};
PendingTemp pending[4];

void RemovePendingTemps() {
  for (PendingTemp& p : pending) {
    if (p.armed.load()) unlink(p.path);
  }
}

// Returns the slot now holding `path`, or -1 when it cannot be held (then an
// interrupt leaves the hidden file behind).
int Arm(const std::string& path) {
  static const bool registered = interrupt::OnSignal(RemovePendingTemps) >= 0;
  if (!registered || path.size() >= PATH_MAX) return -1;
  for (int slot = 0; slot < static_cast<int>(std::size(pending)); ++slot) {
    PendingTemp& p = pending[slot];
    if (p.claimed) continue;
    p.claimed = true;
    std::memcpy(p.path, path.c_str(), path.size() + 1);
    p.armed.store(true);
    return slot;
  }
  return -1;
}

void Disarm(int slot) {
  if (slot < 0) return;
  pending[slot].armed.store(false);
  pending[slot].claimed = false;
}

// The name whose files tell a watcher of their bytes (OutputFile::Watch).
base::Mutex watch_lock;
std::string watched_name GUARDED_BY(watch_lock);
WrittenBytes* watched GUARDED_BY(watch_lock) = nullptr;

WrittenBytes* WatcherOf(const std::string& name) {
  base::MutexLock hold(watch_lock);
  return watched != nullptr && name == watched_name ? watched : nullptr;
}

template <typename Call>
auto RetryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `path` lies in /proc, where a link such as /proc/self/fd/1 names an
// open descriptor rather than a path.
bool InProc(const std::string& path) {
  struct statfs fs {};
  return statfs(DirOf(path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

enum class Resolved { kPath, kDescriptor, kTooManyLinks };

// Follows symbolic links from `name` to the file they end at, which may not
// exist yet; stops at the first name that is not a link.
Resolved FollowLinks(const std::string& name, std::string* target) {
  std::string path = name;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == kMaxLinks) return Resolved::kTooManyLinks;
    if (InProc(path)) {
      *target = path;
      return Resolved::kDescriptor;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) break;
    link.resize(static_cast<size_t>(n));
    path = link.front() == '/' ? link : DirOf(path) + "/" + link;
  }
  *target = path;
  return Resolved::kPath;
}

// The descriptor N of this process that `link` (/proc/self/fd/N, /dev/fd/N
// and the like) names, or -1.
int OwnDescriptor(const std::string& link) {
  char dir[PATH_MAX];
  if (realpath(DirOf(link).c_str(), dir) == nullptr) return -1;
  if (std::string(dir) != "/proc/" + std::to_string(getpid()) + "/fd") return -1;
  const std::string base = BaseOf(link);
  int n = -1;
  const auto [end, ec] = std::from_chars(base.data(), base.data() + base.size(), n);
  if (ec != std::errc() || end != base.data() + base.size() || fcntl(n, F_GETFD) < 0) return -1;
  return n;
}

// The hidden file beside `target`: a dot first, ours by name, and not ending
// in the output's extension.
int CreateTemp(const std::string& target, std::string* temp) {
  std::string path = DirOf(target) + "/.gatesync-" + BaseOf(target).substr(0, kMaxNameInTemp) +
                     ".XXXXXX.tmp";
  const int fd = mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd >= 0) *temp = path;
  return fd;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

base::Status OpenError(const std::string& name, int err) {
  return base::Status::Error("open " + name + ": " + file::ErrnoText(err));
}

// A name ending in "/" can only name a directory: opening it to write fails
// as the system says (EISDIR, ENOTDIR, ENOENT), and never creates anything.
bool NamesDirectory(const std::string& name) { return !name.empty() && name.back() == '/'; }

base::Status OpenDirectoryName(const std::string& name) {
  const int fd = RetryOnInterrupt(
      [&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666); });
  if (fd < 0) return OpenError(name, errno);
  ::close(fd);
  return base::Status();
}

}  // namespace

base::Status OutputFile::OpenInPlace(const std::string& name, size_t buffer_size,
                               std::unique_ptr<OutputFile>* out, FileCalls& calls) {
  const int fd = RetryOnInterrupt([&] {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  });
  if (fd < 0) return OpenError(name, errno);
  out->reset(new OutputFile(name, fd, buffer_size, calls));
  return base::Status();
}

base::Status OutputFile::Open(const std::string& name, size_t buffer_size,
                        std::unique_ptr<OutputFile>* out, FileCalls& calls) {
  return Open(name, buffer_size, true, out, calls);
}

base::Status OutputFile::OpenReplacement(const std::string& name, size_t buffer_size,
                                         std::unique_ptr<OutputFile>* out) {
  return Open(name, buffer_size, false, out, SystemCalls());
}

namespace {

// Where Open writes a name, found without creating anything.
struct Destination {
  enum class Way {
    kInPlace,     // not a regular file (a FIFO, a device, a directory), or a name ending in "/"
    kDescriptor,  // a link in /proc naming an open descriptor (/dev/stdout)
    kReplace,     // a regular file, or a name that does not exist yet
  };
  Way way = Way::kInPlace;
  bool directory = false;  // kInPlace: the name is an existing directory
  std::string target;      // kDescriptor: the link; kReplace: the name the rename replaces
  int existing = -1;       // kReplace: the previous file, open write-only and non-blocking
  struct stat st {};       // kReplace: of `existing`
};

// Follows `name` the way Open and Check both do. Errors as Open gives them.
base::Status Resolve(const std::string& name, Destination* out) {
  using Way = Destination::Way;
  struct stat st {};
  if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    out->directory = S_ISDIR(st.st_mode);
    return base::Status();
  }
  if (NamesDirectory(name)) return base::Status();
  switch (FollowLinks(name, &out->target)) {
    case Resolved::kPath:
      break;
    case Resolved::kDescriptor:
      out->way = Way::kDescriptor;
      return base::Status();
    case Resolved::kTooManyLinks:
      return OpenError(name, ELOOP);
  }
  // Opening the previous file for writing asks the system whether we may
  // write it, and keeps it at hand for writing in place.
  const int existing = RetryOnInterrupt(
      [&] { return ::open(out->target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (existing < 0 && errno != ENOENT) return OpenError(name, errno);
  if (existing >= 0 && (fstat(existing, &out->st) != 0 || !S_ISREG(out->st.st_mode))) {
    ::close(existing);
    return base::Status();
  }
  out->way = Way::kReplace;
  out->existing = existing;
  return base::Status();
}

// Creates the hidden file beside `target` and records it for an interrupt
// to remove, with the interrupts held in between; -1 with errno.
int CreateRecordedTemp(const std::string& target, std::string* temp, int* pending_slot) {
  interrupt::Held held;  // the hidden file is created and recorded with no interrupt between
  const int fd = CreateTemp(target, temp);
  *pending_slot = fd >= 0 ? Arm(*temp) : -1;
  return fd;
}

// A directory that takes no new file: the file itself is written in place.
bool RefusesNewFiles(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

base::Status OutputFile::Open(const std::string& name, size_t buffer_size, bool may_write_in_place,
                              std::unique_ptr<OutputFile>* out, FileCalls& calls) {
  const auto in_place = [&] {
    if (!may_write_in_place) return base::Status::Error("open " + name + ": not replaceable");
    return OpenInPlace(name, buffer_size, out, calls);
  };
  Destination where;
  if (base::Status s = Resolve(name, &where); !s.ok()) return s;
  switch (where.way) {
    case Destination::Way::kInPlace:
      return in_place();
    case Destination::Way::kDescriptor:
      // One of our own descriptors (/dev/stdout) is written through a copy
      // of it, at its offset: reopened, it would start over at 0 and be
      // overwritten by what is printed there after the table.
      if (const int own = OwnDescriptor(where.target); own >= 0 && may_write_in_place) {
        const int fd = fcntl(own, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return OpenError(name, errno);
        out->reset(new OutputFile(name, fd, buffer_size, calls));
        return base::Status();
      }
      return in_place();
    case Destination::Way::kReplace:
      break;
  }

  const int existing = where.existing;
  std::string temp;
  int pending_slot;
  const int fd = CreateRecordedTemp(where.target, &temp, &pending_slot);
  if (fd < 0) {
    const int err = errno;
    if (!RefusesNewFiles(err)) {
      if (existing >= 0) ::close(existing);
      return OpenError(name, err);
    }
    if (!may_write_in_place) {
      if (existing >= 0) ::close(existing);
      return in_place();
    }
    // The directory takes no new file: write the file itself.
    if (existing < 0) return OpenInPlace(name, buffer_size, out, calls);
    if (RetryOnInterrupt([&] { return ftruncate(existing, 0); }) != 0) {
      const int truncate_err = errno;
      ::close(existing);
      return OpenError(name, truncate_err);
    }
    fcntl(existing, F_SETFL, 0);  // blocking writes again
    out->reset(new OutputFile(name, existing, buffer_size, calls));
    return base::Status();
  }

  std::unique_ptr<OutputFile> file(new OutputFile(name, fd, buffer_size, calls));
  file->temp_ = temp;
  file->target_ = where.target;
  file->pending_slot_ = pending_slot;
  file->existing_fd_ = existing;
  file->existed_ = existing >= 0;
  if (file->existed_) {
    fcntl(existing, F_SETFL, 0);
    file->mode_ = where.st.st_mode & 07777;
    file->owner_ = where.st.st_uid;
    file->group_ = where.st.st_gid;
  } else {
    file->mode_ = 0666 & ~CurrentUmask();
  }
  *out = std::move(file);
  return base::Status();
}

base::Status OutputFile::Check(const std::string& name) {
  Destination where;
  if (base::Status s = Resolve(name, &where); !s.ok()) return s;
  switch (where.way) {
    case Destination::Way::kInPlace:
      // A FIFO or device is not opened: that may wait for its reader.
      if (where.directory) return OpenError(name, EISDIR);
      return NamesDirectory(name) ? OpenDirectoryName(name) : base::Status();
    case Destination::Way::kDescriptor:
      return base::Status();
    case Destination::Way::kReplace:
      break;
  }
  const bool existed = where.existing >= 0;
  if (existed) ::close(where.existing);
  std::string temp;
  int pending_slot;
  const int fd = CreateRecordedTemp(where.target, &temp, &pending_slot);
  if (fd >= 0) {
    ::close(fd);
    unlink(temp.c_str());
    Disarm(pending_slot);
    return base::Status();
  }
  const int err = errno;
  // A directory that takes no new file: Open writes an existing file in place.
  if (RefusesNewFiles(err) && existed) return base::Status();
  return OpenError(name, err);
}

void OutputFile::Watch(const std::string& name, WrittenBytes* watcher) {
  base::MutexLock hold(watch_lock);
  watched_name = name;
  watched = watcher;
}

OutputFile::OutputFile(std::string name, int fd, size_t buffer_size, FileCalls& calls)
    : name_(std::move(name)), fd_(fd), calls_(&calls), capacity_(buffer_size) {
  buffer_.reserve(capacity_);
  watcher_ = WatcherOf(name_);
  if (watcher_ != nullptr) watcher_->Opened();
}

void OutputFile::MayOverwriteFromHere() {
  if (watcher_ != nullptr) watcher_->MayOverwrite(appended_ + buffer_.size());
}

void OutputFile::Settled() {
  if (watcher_ != nullptr) watcher_->Settled();
}

OutputFile::~OutputFile() { Discard(); }

base::Status OutputFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = calls_->Write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailed(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
    appended_ += static_cast<uint64_t>(n);
  }
  if (replacing() && appended_ - sync_asked_ >= kSyncStep && !syncs_unavailable_) {
    if (!syncs_) {
      syncs_ = std::make_unique<BackgroundSync>(fd_, *calls_);
      if (!syncs_->Start().ok()) {
        syncs_.reset();
        syncs_unavailable_ = true;  // no thread to be had: the last sync does it all
        return base::Status();
      }
    }
    syncs_->Request();
    sync_asked_ = appended_;
  }
  return base::Status();
}

base::Status OutputFile::StopSyncs() {
  if (!syncs_) return base::Status();
  const base::Status s = syncs_->Stop();
  syncs_.reset();
  return s;
}

base::Status OutputFile::WriteFailed(int err) {
  error_ = base::Status::Error("write " + name_ + ": " + file::ErrnoText(err));
  return error_;
}

base::Status OutputFile::WriteAt(uint64_t offset, std::string_view data) {
  if (base::Status s = Flush(); !s.ok()) return s;
  if (watcher_ != nullptr) watcher_->Overwritten(offset, data);
  while (!data.empty()) {
    const ssize_t n = calls_->PWrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailed(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return base::Status();
}

base::Status OutputFile::Write(std::string_view data) {
  if (!error_.ok()) return error_;
  if (watcher_ != nullptr) watcher_->Appended(data);
  while (!data.empty()) {
    if (buffer_.empty() && data.size() >= capacity_) {
      // Large writes bypass the buffer.
      return WriteAll(data.data(), data.size());
    }
    const size_t take = std::min(capacity_ - buffer_.size(), data.size());
    buffer_.append(data.data(), take);
    data.remove_prefix(take);
    if (buffer_.size() == capacity_) {
      base::Status s = Flush();
      if (!s.ok()) return s;
    }
  }
  return base::Status();
}

base::Status OutputFile::Flush() {
  if (!error_.ok()) return error_;
  if (fd_ < 0) return base::Status();
  base::Status s = WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
  return s;
}

base::Status OutputFile::Close() {
  if (fd_ < 0) return error_;
  base::Status s = Flush();
  if (!s.ok()) {
    Discard();
    return s;
  }
  if (!temp_.empty()) {
    s = Keep();
  } else if (s = CloseFile(); !s.ok()) {
    error_ = s;
  }
  if (watcher_ != nullptr) s.ok() ? watcher_->Kept() : watcher_->Dropped();
  watcher_ = nullptr;
  return s;
}

base::Status OutputFile::CloseFile() {
  const int fd = fd_;
  fd_ = -1;
  if (calls_->Close(fd) == 0 || errno == EINTR) return base::Status();
  return base::Status::Error("close " + name_ + ": " + file::ErrnoText(errno));
}

base::Status OutputFile::Discard() {
  if (watcher_ != nullptr) watcher_->Dropped();
  watcher_ = nullptr;
  buffer_.clear();
  StopSyncs();  // before the descriptor goes
  if (existing_fd_ >= 0) {
    ::close(existing_fd_);
    existing_fd_ = -1;
  }
  base::Status closed;
  if (fd_ >= 0) closed = CloseFile();
  if (!temp_.empty()) {
    RemoveTemp();
    return base::Status();
  }
  return closed;
}

void OutputFile::RemoveTemp() {
  unlink(temp_.c_str());
  Disarm(pending_slot_);
  pending_slot_ = -1;
  temp_.clear();
}

base::Status OutputFile::Keep() {
  const auto fail_for = [&](const std::string& op, const std::string& reason) {
    error_ = base::Status::Error(op + " " + name_ + ": " + reason);
    Discard();
    return error_;
  };
  const auto fail = [&](const std::string& op, int err) { return fail_for(op, file::ErrnoText(err)); };
  // The owner first: changing it may clear set-user-ID bits that the mode sets again.
  if (existed_ && fchown(fd_, owner_, group_) != 0) {
    // Not ours to give away: the replacement stays ours, with the same bits.
  }
  if (fchmod(fd_, mode_) != 0) return fail("close", errno);
  // A failed sync may have taken the error with it: each counts, and so does
  // a failure of the syncing thread.
  if (const base::Status s = StopSyncs(); !s.ok()) return fail_for("write", s.text());
  if (RetryOnInterrupt([&] { return calls_->Sync(fd_); }) != 0) return fail("write", errno);
  // Closed before the rename, so a failed close leaves the previous file whole.
  if (base::Status s = CloseFile(); !s.ok()) {
    error_ = s;
    Discard();
    return error_;
  }

  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    if (err != EBUSY && err != EPERM && err != EACCES) return fail("rename", err);
    fd_ = RetryOnInterrupt([&] { return ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd_ < 0) return fail("rename", errno);
    if (base::Status s = CopyInPlace(); !s.ok()) {
      error_ = s;
      Discard();
      return error_;
    }
    RemoveTemp();
    // The previous file, now holding the new bytes, is closed.
    if (base::Status s = CloseFile(); !s.ok()) error_ = s;
  } else {
    Disarm(pending_slot_);
    pending_slot_ = -1;
    temp_.clear();
  }
  if (existing_fd_ >= 0) {
    ::close(existing_fd_);
    existing_fd_ = -1;
  }
  if (!error_.ok()) return error_;

  // The rename reaches the disk with its directory.
  const int dir = ::open(DirOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int synced = RetryOnInterrupt([&] { return fsync(dir); });
    const int err = errno;
    ::close(dir);
    // Some file systems cannot sync a directory; that is no failure of ours.
    if (synced != 0 && err != EINVAL && err != EROFS) {
      error_ = base::Status::Error("close " + name_ + ": " + file::ErrnoText(err));
    }
  }
  return error_;
}

// The rename was refused: the finished replacement is copied into the
// previous file itself.
base::Status OutputFile::CopyInPlace() {
  int out = existing_fd_;
  existing_fd_ = -1;
  if (out < 0) {
    out = RetryOnInterrupt([&] {
      return ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    });
    if (out < 0) return OpenError(name_, errno);
  } else if (RetryOnInterrupt([&] { return ftruncate(out, 0); }) != 0) {
    const int err = errno;
    ::close(out);
    return base::Status::Error("write " + name_ + ": " + file::ErrnoText(err));
  }
  std::swap(out, fd_);  // write through fd_, read from the replacement
  const int replacement = out;
  std::string chunk(std::max<size_t>(capacity_, 64 * 1024), '\0');
  base::Status s;
  for (off_t at = 0; s.ok();) {
    const ssize_t n =
        RetryOnInterrupt([&] { return pread(replacement, chunk.data(), chunk.size(), at); });
    if (n < 0) {
      s = base::Status::Error("write " + name_ + ": " + file::ErrnoText(errno));
      break;
    }
    if (n == 0) break;
    s = WriteAll(chunk.data(), static_cast<size_t>(n));
    at += n;
  }
  ::close(replacement);
  return s;
}

}  // namespace file
