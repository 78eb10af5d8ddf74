// The output file, replaced whole or not at all. A regular file (or a name
// that does not exist yet) is written into a hidden file beside it,
// ".gatesync-NAME.XXXXXX.tmp", which Close syncs and renames over the name; on
// any failure, or when the process is interrupted, the hidden file is removed
// and the previous file keeps its bytes. A symbolic link stays and its target
// is replaced. The replacement keeps an existing file's permission bits (and
// owner and group where the process may set them); a new file gets 0666 less
// the umask.
//
// Written in place instead, opened write-only and truncated: anything that is
// not a regular file (a FIFO, /dev/stdout, a device); a file whose directory
// refuses new files (EACCES, EPERM, EROFS) while the file itself is writable;
// and a file the rename may not replace (EBUSY on a mount point, EPERM in a
// sticky directory). A full disk or an I/O error never falls back.
//
// Every error names the operation and the output name (never the hidden
// file), as "open NAME: reason", "write NAME: reason", "close NAME: reason" or
// "rename NAME: reason".
//
// Thread contract: a file is used by one thread at a time. A large replacement
// is synced as it grows on a thread of its own (platform/background_sync),
// which Close and Discard end.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/background_sync.h"
#include "platform/file_calls.h"
#include "platform/status.h"

namespace file {

// Told of every byte an OutputFile writes, in order, for a checksum of the
// file as kept. Called on the thread that uses the file.
class WrittenBytes {
 public:
  virtual ~WrittenBytes() = default;
  // A new file, empty so far.
  virtual void Opened() = 0;
  // The next bytes, at the end of those appended so far.
  virtual void Appended(std::string_view data) = 0;
  // Bytes from `offset` on may still be overwritten, until Settled.
  virtual void MayOverwrite(uint64_t offset) = 0;
  virtual void Settled() = 0;
  // Bytes appended earlier, overwritten at `offset` (WriteAt).
  virtual void Overwritten(uint64_t offset, std::string_view data) = 0;
  // Close succeeded: the bytes told are the file's. Else Dropped.
  virtual void Kept() = 0;
  virtual void Dropped() = 0;
};

class OutputFile {
 public:
  // Files opened under `name` (as given) from now on tell `watcher` of their
  // bytes; nullptr ends it. One name at a time.
  static void Watch(const std::string& name, WrittenBytes* watcher);

  // Opens `name` for writing. An existing regular file the process may not
  // write is refused ("open NAME: permission denied") and left as it is.
  // The writes, syncs and close go through `calls` (which must outlive the
  // file): a test hands in ones that fail, to see each failure reported and
  // the previous file kept.
  static base::Status Open(const std::string& name, size_t buffer_size,
                           std::unique_ptr<OutputFile>* out, FileCalls& calls = SystemCalls());
  // Opens `name` only where it would be replaced through a hidden file, and
  // fails without touching anything where it would be written in place: for
  // writing ahead of time, when nothing written may be seen until Close.
  static base::Status OpenReplacement(const std::string& name, size_t buffer_size,
                                      std::unique_ptr<OutputFile>* out);
  // Checks, before any other work, that Open would get as far as creating
  // its file, and fails with the error Open would give: a missing directory,
  // a directory (or a name ending in "/"), a file the process may not write,
  // a directory that takes no hidden file where the file cannot be written in
  // place. The hidden file is created and removed again (an interrupt removes
  // it too); a FIFO or device is not opened, since opening one may wait for
  // its reader or consume it.
  static base::Status Check(const std::string& name);
  ~OutputFile();  // without a successful Close, as Discard

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Buffers `data`; bytes reach the file whenever the buffer fills. After a
  // failed write every later write fails with the same error.
  base::Status Write(std::string_view data);
  // Writes whatever is buffered.
  base::Status Flush();
  // Overwrites bytes already written, starting at `offset` (after flushing):
  // for formats whose headers are filled in once the data behind them is known.
  base::Status WriteAt(uint64_t offset, std::string_view data);
  // Tells the watcher, if any, that the bytes written from now on may be
  // overwritten until Settled (a header filled in after its data).
  void MayOverwriteFromHere();
  void Settled();
  // Flushes and keeps the file: a replacement is synced to disk and renamed
  // over the output name, and the directory synced. A large replacement has
  // been synced in the background every few megabytes as it was written, so
  // this last sync has little left to do; a failure of any sync, or of the
  // thread that runs them ("write NAME: out of memory"), fails Close. Reports
  // the first failure; after any failure the previous file is still there.
  base::Status Close();
  // Ends without keeping anything: a replacement is removed and the previous
  // file stays as it was. A file written in place is closed as it is;
  // only its close failure is reported.
  base::Status Discard();

  const std::string& name() const { return name_; }
  // True while the bytes go to a hidden file beside the output.
  bool replacing() const { return !temp_.empty(); }

 private:
  OutputFile(std::string name, int fd, size_t buffer_size, FileCalls& calls);
  static base::Status Open(const std::string& name, size_t buffer_size, bool may_write_in_place,
                           std::unique_ptr<OutputFile>* out, FileCalls& calls);
  static base::Status OpenInPlace(const std::string& name, size_t buffer_size,
                            std::unique_ptr<OutputFile>* out, FileCalls& calls);
  base::Status WriteAll(const char* data, size_t size);
  base::Status WriteFailed(int err);
  // Ends the background syncs; returns the reason the first failed, if any.
  base::Status StopSyncs();
  base::Status Keep();
  base::Status CopyInPlace();
  void RemoveTemp();
  // Closes fd_ (an EINTR counts as closed, as Linux has it); the error's text
  // for a failed close, else ok.
  base::Status CloseFile();

  std::string name_;  // as given; every error names it
  int fd_;
  FileCalls* calls_;  // made on fd_
  std::string buffer_;
  size_t capacity_;
  base::Status error_;  // sticky write error

  // Replacing only.
  std::string temp_;       // the hidden file
  std::string target_;     // the name it is renamed over: `name_`, links followed
  int existing_fd_ = -1;   // the previous file, open write-only for the fallback
  bool existed_ = false;
  mode_t mode_ = 0;        // permission bits of the result
  uid_t owner_ = 0;
  gid_t group_ = 0;
  int pending_slot_ = -1;  // where an interrupt finds `temp_`
  uint64_t appended_ = 0;       // bytes written in order so far
  uint64_t sync_asked_ = 0;     // of which a background sync was asked for these
  std::unique_ptr<BackgroundSync> syncs_;  // started once the file has grown a step
  bool syncs_unavailable_ = false;         // its thread could not be started
  WrittenBytes* watcher_ = nullptr;        // told of the bytes until Close or Discard
};

}  // namespace file
