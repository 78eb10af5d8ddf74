// A ZIP package written entry by entry into an OutputFile, so it replaces the
// previous file only when Close succeeds. minizip lays out the archive and
// deflates each entry through zlib at the fastest level; after an entry's data
// it goes back to fill in the entry's local header, and those few bytes are
// overwritten in place (OutputFile::WriteAt). Entries carry no zip64 fields,
// so none may reach 4 GiB. One thread at a time may use a package.
//
// Failures read "File.Write: " + cause. When closing the file fails, they
// read "write:" + (the write failure's cause, or "<nil>" when writing went
// well) + " close:" + the close error. The first failure discards the file
// (as OutputFile::Discard does) and every later call returns it.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "platform/output_file.h"
#include "platform/status.h"

namespace xlsx {

// Deflate's fastest level: worksheet XML is repetitive enough to shrink
// several times over even so.
constexpr int kDeflateLevel = 1;

class ZipPackage {
 public:
  // Opens `filename` as OutputFile::Open does (errors "open NAME: reason"),
  // or as OutputFile::OpenReplacement with `replacement_only`; every entry is
  // dated `modified`, in local time.
  static base::Status Create(const std::string& filename, std::time_t modified,
                             std::unique_ptr<ZipPackage>* out, bool replacement_only = false);
  ~ZipPackage();  // without Close, releases everything and writes nothing more

  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  base::Status BeginEntry(const char* path);
  // Compresses `data` into the open entry; callers batch small pieces. In a
  // raw entry, `data` is deflated already and is written as it is.
  base::Status Write(std::string_view data);
  base::Status EndEntry();

  // An entry whose deflate stream the caller writes: its bytes, once
  // inflated, are `size` bytes with CRC-32 `crc`.
  base::Status BeginRawEntry(const char* path);
  base::Status EndRawEntry(uint64_t size, uint32_t crc);
  // Ends the open entry if any, writes the central directory, closes the file
  // (which now replaces the previous one).
  base::Status Close();

 private:
  struct Io;
  base::Status Begin(const char* path, bool raw);
  base::Status End(uint64_t size, uint32_t crc);
  ZipPackage(std::unique_ptr<file::OutputFile> file, std::time_t modified);
  // Ends the package after a minizip call failed with `code` (0: none to
  // add): the cause is the file's own error if there was one, else `what`.
  base::Status Fail(const std::string& what, int code);
  // Closes everything and keeps "File.Write: " + `cause` as the failure.
  base::Status FailWith(const std::string& cause);
  // Closes the file; the outcome as the header describes, with
  // `write_cause` empty when writing went well.
  base::Status CloseFile(const std::string& write_cause);

  std::unique_ptr<Io> io_;
  void* zip_ = nullptr;  // minizip's zipFile
  std::string entry_;    // path of the open entry, empty when none
  std::time_t modified_;
  base::Status failure_;
};

}  // namespace xlsx
