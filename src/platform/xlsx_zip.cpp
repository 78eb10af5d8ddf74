/*
 * Drives minizip through a set of file callbacks, so that the archive bytes it produces land in an
 * OutputFile. An entry runs from Begin through any number of Write calls to End, and entry_ holds
 * its path in between; Close then adds the central directory and closes the file. Each callback
 * reports to minizip only success or failure, so Io keeps the underlying Status, and Fail prefers
 * that one over minizip's code. A failed minizip call goes through FailWith, which ends the
 * archive, gives up the file and stores failure_, the answer to later calls.
 */
#include "platform/xlsx_zip.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace xlsx {
namespace {

constexpr size_t kFileBufferSize = 64 * 1024;
// zipWriteInFileInZip takes an unsigned length.
constexpr size_t kMaxWrite = size_t{1} << 30;

zip_fileinfo EntryInfo(std::time_t modified) {
  std::tm local{};
  localtime_r(&modified, &local);
  zip_fileinfo info{};
  if (local.tm_year + 1900 < 1980) {  // ZIP dates start in 1980
    // The zeroed month and time stay as they are, so an older date such as 1975 becomes 1 January
    // 1980, 00:00:00.
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 1980;
    return info;
  }
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  // Not shifted by one: minizip counts months from 0, as std::tm does, while it takes the year in
  // full (2024, not 124).
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return info;
}

}  // namespace

// The stream minizip's file functions work on. Bytes at the end of the archive
// go through `file`'s buffer; bytes before the end (header fields minizip
// fills in after an entry's data) are written in place.
struct ZipPackage::Io {
  std::unique_ptr<file::OutputFile> file;
  uint64_t end = 0;       // bytes handed to `file`
  uint64_t position = 0;  // where minizip writes next
  base::Status error;           // the first failure
  bool discard = false;   // releasing: accept every call, write nothing

  static zlib_filefunc64_def Functions(Io* io) {
    return {OpenFn, ReadFn, WriteFn, TellFn, SeekFn, CloseFn, ErrorFn, io};
  }

 private:
  // Keeps position <= end. With end at 1000 and position at 990, ten bytes are overwritten in
  // place and eleven are refused, because one write cannot be split between the file's two ways of
  // writing. A failed write moves neither counter.
  base::Status Write(std::string_view data) {
    if (position == end) {
      base::Status s = file->Write(data);
      if (s.ok()) end = position += data.size();
      return s;
    }
    if (data.size() > end - position) {
      return base::Status::Error("zip: write across the end of " + file->name());
    }
    base::Status s = file->WriteAt(position, data);
    if (s.ok()) position += data.size();
    return s;
  }

  // Moving to `end` itself is allowed, and is how minizip returns to appending after it has filled
  // in a header.
  base::Status Seek(uint64_t target) {
    if (target > end) return base::Status::Error("zip: seek past the end of " + file->name());
    position = target;
    return base::Status();
  }

  static Io& Of(voidpf stream) { return *static_cast<Io*>(stream); }

  // The Io passed as `opaque` doubles as the stream, so the other callbacks get it back and
  // nothing is opened here.
  static voidpf OpenFn(voidpf opaque, const void*, int) { return opaque; }
  // An archive is only ever created here, never appended to, so minizip has nothing to read back.
  static uLong ReadFn(voidpf, voidpf, void*, uLong) { return 0; }

  static uLong WriteFn(voidpf, voidpf stream, const void* buf, uLong size) {
    Io& io = Of(stream);
    // Tested before `error`, so that zipClose can run to its end and free its memory even after a
    // write has failed.
    if (io.discard) return size;
    if (!io.error.ok()) return 0;
    base::Status s = io.Write(std::string_view(static_cast<const char*>(buf), size));
    // The first error sticks: later writes and seeks fail without touching the file. A count of 0,
    // short of `size`, is what tells minizip that the write failed.
    if (!s.ok()) {
      io.error = s;
      return 0;
    }
    return size;
  }

  static ZPOS64_T TellFn(voidpf, voidpf stream) { return Of(stream).position; }

  static long SeekFn(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    Io& io = Of(stream);
    if (io.discard) return 0;
    if (!io.error.ok()) return -1;
    const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? io.position
                          : origin == ZLIB_FILEFUNC_SEEK_END ? io.end
                                                             : 0;
    base::Status s = io.Seek(base + offset);
    if (!s.ok()) {
      io.error = s;
      return -1;
    }
    return 0;
  }

  // The package closes the file itself, to tell write and close failures apart.
  static int CloseFn(voidpf, voidpf) { return 0; }
  static int ErrorFn(voidpf, voidpf stream) { return Of(stream).error.ok() ? 0 : 1; }
};

base::Status ZipPackage::Create(const std::string& filename, std::time_t modified,
                                std::unique_ptr<ZipPackage>* out, bool replacement_only) {
  std::unique_ptr<file::OutputFile> file;
  base::Status s = replacement_only
                       ? file::OutputFile::OpenReplacement(filename, kFileBufferSize, &file)
                       : file::OutputFile::Open(filename, kFileBufferSize, &file);
  if (!s.ok()) return s;
  std::unique_ptr<ZipPackage> package(new ZipPackage(std::move(file), modified));
  // minizip keeps the raw Io pointer. Io is a heap object of its own, so its address stays the
  // same when the package is moved into `*out`.
  zlib_filefunc64_def functions = Io::Functions(package->io_.get());
  package->zip_ = zipOpen2_64(filename.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (package->zip_ == nullptr) return package->Fail("zip: cannot start the archive", ZIP_OK);
  *out = std::move(package);
  return base::Status();
}

ZipPackage::ZipPackage(std::unique_ptr<file::OutputFile> file, std::time_t modified)
    : io_(std::make_unique<Io>()), modified_(modified) {
  io_->file = std::move(file);
}

ZipPackage::~ZipPackage() {
  // Must come before zipClose, which would otherwise write out a central directory for an
  // unfinished archive.
  io_->discard = true;
  if (zip_ != nullptr) zipClose(zip_, nullptr);
}

base::Status ZipPackage::BeginEntry(const char* path) { return Begin(path, false); }

base::Status ZipPackage::BeginRawEntry(const char* path) { return Begin(path, true); }

base::Status ZipPackage::Begin(const char* path, bool raw) {
  if (!failure_.ok()) return failure_;
  if (zip_ == nullptr || !entry_.empty()) return base::Status::Error("zip: no entry can begin now");
  const zip_fileinfo info = EntryInfo(modified_);
  io_->file->MayOverwriteFromHere();  // the entry's local header, filled in at End
  const int rc = zipOpenNewFileInZip2(zip_, path, &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, kDeflateLevel, raw ? 1 : 0);
  if (rc != ZIP_OK) return Fail("zip: cannot begin " + std::string(path), rc);
  entry_ = path;
  return base::Status();
}

base::Status ZipPackage::Write(std::string_view data) {
  if (!failure_.ok()) return failure_;
  if (entry_.empty()) return base::Status::Error("zip: no entry is open");
  while (!data.empty()) {
    // A 2.5 GiB piece goes out as 1, 1 and 0.5 GiB; empty data makes no call at all.
    const size_t n = std::min(data.size(), kMaxWrite);
    const int rc = zipWriteInFileInZip(zip_, data.data(), static_cast<unsigned>(n));
    if (rc != ZIP_OK) return Fail("zip: cannot compress " + entry_, rc);
    data.remove_prefix(n);
  }
  return base::Status();
}

// The zeros are ignored for an entry minizip deflates, but would be recorded as they stand for a
// raw one, so a raw entry needs EndRawEntry, also before Close, which ends an open entry through
// here.
base::Status ZipPackage::EndEntry() { return End(0, 0); }

base::Status ZipPackage::EndRawEntry(uint64_t size, uint32_t crc) { return End(size, crc); }

base::Status ZipPackage::End(uint64_t size, uint32_t crc) {
  if (!failure_.ok()) return failure_;
  if (entry_.empty()) return base::Status::Error("zip: no entry is open");
  // For an entry minizip compresses itself, it counts the size and CRC.
  const int rc = zipCloseFileInZipRaw64(zip_, size, crc);
  if (rc == ZIP_BADZIPFILE) {
    // Entries are written without zip64 fields, so none can reach 4 GiB.
    return Fail("zip: " + entry_ + " reaches 4 GiB, more than an entry can hold", ZIP_OK);
  }
  if (rc != ZIP_OK) return Fail("zip: cannot finish " + entry_, rc);
  // Only now is the local header final, so the stretch opened by MayOverwriteFromHere in Begin can
  // be released.
  io_->file->Settled();
  entry_.clear();
  return base::Status();
}

base::Status ZipPackage::Close() {
  if (!failure_.ok()) return failure_;
  if (zip_ == nullptr) return base::Status::Error("zip: the package is closed");
  if (!entry_.empty()) {
    base::Status s = EndEntry();
    if (!s.ok()) return s;
  }
  const int rc = zipClose(zip_, nullptr);
  // zipClose frees the handle even when it fails. Cleared before Fail, it is not closed a second
  // time in FailWith, and a later Close finds the package closed.
  zip_ = nullptr;
  if (rc != ZIP_OK) return Fail("zip: cannot write the central directory", rc);
  // Flushed apart from closing, so that a failure to write the last buffered bytes is reported as
  // a write failure, not a close failure.
  base::Status flushed = io_->file->Flush();
  if (!flushed.ok()) return FailWith(flushed.text());
  failure_ = CloseFile("");
  return failure_;
}

// ZIP_OK as `code` means that minizip has no error number worth adding; any other code is appended
// to `what`.
base::Status ZipPackage::Fail(const std::string& what, int code) {
  // A file-function failure is the real cause; minizip only passes it on.
  if (!io_->error.ok()) return FailWith(io_->error.text());
  if (code == ZIP_OK) return FailWith(what);
  return FailWith(what + " (minizip error " + std::to_string(code) + ")");
}

base::Status ZipPackage::FailWith(const std::string& cause) {
  // From here minizip's calls succeed without effect, so zipClose only releases memory.
  io_->discard = true;
  if (zip_ != nullptr) {
    zipClose(zip_, nullptr);
    zip_ = nullptr;
  }
  failure_ = CloseFile(cause);
  return failure_;
}

// `write_cause` also picks the file's fate: empty closes and keeps it, anything else discards it,
// so a failure must arrive with a non-empty cause.
base::Status ZipPackage::CloseFile(const std::string& write_cause) {
  // Only a package written whole is kept; a failed one leaves the previous file.
  const base::Status closed = write_cause.empty() ? io_->file->Close() : io_->file->Discard();
  if (!closed.ok()) {
    return base::Status::Error("write:" + (write_cause.empty() ? std::string("<nil>") : write_cause) +
                         " close:" + closed.text());
  }
  if (!write_cause.empty()) return base::Status::Error("File.Write: " + write_cause);
  return base::Status();
}

}  // namespace xlsx
