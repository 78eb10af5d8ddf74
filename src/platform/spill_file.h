// A temporary file for what does not fit in memory: bytes are appended to it
// and read back through a read-only mapping, so a view of them is an ordinary
// string_view that stays valid while the file lives. The file never has a
// name (O_TMPFILE), so nothing of it outlives the process, not even after
// kill -9. Where the file system refuses O_TMPFILE it is made with mkstemp and
// unlinked at once: only a kill -9 inside that window leaves a file behind,
// ".gatesync-spill.XXXXXX", with signals held back while it lasts.
//
// Where it goes: beside a regular output (or a new name), in the output's
// directory, so the data stays on the disk the user chose; for anything else
// (a FIFO, /dev/stdout) or a directory that takes no new file, in $TMPDIR, or
// /tmp when that is unset or empty.
//
// The mapped bytes are page cache, not anonymous memory; Release drops a
// region from the process's resident set once it has been read, and the
// kernel reads it from the file again if it is touched later.
//
// Thread contract: Create, Append and the destructor are called on one
// thread; views of appended bytes may be read, and Release called, on any
// thread while the file lives.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_calls.h"
#include "platform/status.h"

namespace spill {

// The directory a spill file for `output` is made in first, as described
// above (before any fallback to $TMPDIR).
std::string DirectoryFor(const std::string& output);
// $TMPDIR, or /tmp.
std::string TempDirectory();

class SpillFile {
 public:
  // Every piece starts at a multiple of this in the file (and in memory).
  static constexpr size_t kAlign = 8;

  // How the file is made: O_TMPFILE where the file system has it, else
  // mkstemp and unlink; tests take the second way by choice.
  enum class Making { kUnnamed, kNamedThenUnlinked };

  // Makes the file for the output `output`, written through `calls` (which
  // must outlive it: a test hands in ones that fail). Errors name the
  // directory: "spill pages to DIR: reason".
  static base::Status Create(const std::string& output, file::FileCalls* calls,
                             std::unique_ptr<SpillFile>* out, Making making = Making::kUnnamed);
  ~SpillFile();  // unmaps and closes: the file is gone
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends `pieces`, each at a multiple of kAlign, and sets `placed[i]` to a
  // view of piece i in the mapping. A failed write ("spill pages to DIR:
  // no space left on device") fails every later Append the same way.
  base::Status Append(std::span<const std::string_view> pieces, std::string_view* placed);

  // Drops the pages under `region` (a view Append gave, or part of one) from
  // the resident set; its bytes stay readable.
  static void Release(std::string_view region);

  // Where the file is, as its errors name it.
  const std::string& directory() const { return directory_; }
  uint64_t size() const { return size_; }

 private:
  struct Window {
    const char* start;
    uint64_t offset;  // of `start` in the file
    size_t size;
  };
  // Views of the mapping hold on to the windows: none is unmapped before the
  // file goes. A window is large, so that a table needs few of them.
  static constexpr size_t kWindowSize = size_t{64} << 20;

  SpillFile(int fd, std::string directory, file::FileCalls* calls)
      : fd_(fd), directory_(std::move(directory)), calls_(calls) {}
  base::Status Failed(int err);
  // The window that holds the file's bytes [begin, end), mapped if need be.
  base::Status Map(uint64_t begin, uint64_t end, const char** at);

  int fd_;
  std::string directory_;
  file::FileCalls* calls_;
  uint64_t size_ = 0;
  std::vector<Window> windows_;
  base::Status error_;  // sticky
};

}  // namespace spill
