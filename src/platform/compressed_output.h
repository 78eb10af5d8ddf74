// An output file whose bytes are compressed on their way in: one zstd stream
// (level 3, with a content checksum, compressed on libzstd's own worker
// threads), or a gzip file (RFC 1952) of one member per block of input
// (deflated at ISA-L's smallest level through platform/deflate, each with its
// CRC and size),
// or, with Compression::kNone, the bytes as they are. What is written
// decompresses to exactly the bytes handed to Write; a file closed without a
// byte written still holds a stream (of no bytes), so that `zstd -t` and
// `gzip -t` pass. Underneath is an OutputFile, which keeps its promises: the
// file is replaced whole on Close or not at all, and every error names the
// output as "open NAME: reason", "write NAME: reason" and so on.
//
// Thread contract: one thread at a time uses an output, as an OutputFile.
// With zstd, libzstd's worker threads (cores the process may use less one,
// at least one) touch only its own buffers; they end with the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/output_file.h"
#include "platform/status.h"

namespace file {

enum class Compression { kNone, kZstd, kGzip };

class CompressedOutput {
 public:
  // Input bytes per gzip member.
  static constexpr size_t kGzipBlock = size_t{1} << 20;

  // Open as OutputFile::Open and OutputFile::OpenReplacement do; the
  // compressor's own failure to start is "open NAME: out of memory".
  static base::Status Open(const std::string& name, Compression compression, size_t buffer_size,
                           std::unique_ptr<CompressedOutput>* out);
  static base::Status OpenReplacement(const std::string& name, Compression compression,
                                      size_t buffer_size, std::unique_ptr<CompressedOutput>* out);
  ~CompressedOutput();  // without a successful Close, as OutputFile::Discard

  CompressedOutput(const CompressedOutput&) = delete;
  CompressedOutput& operator=(const CompressedOutput&) = delete;

  // Compresses `data` and writes what is ready. After a failure every later
  // call fails with the same error.
  base::Status Write(std::string_view data);
  // Ends the stream and keeps the file (OutputFile::Close).
  base::Status Close();

 private:
  struct Zstd;
  struct Gzip;
  CompressedOutput(std::unique_ptr<OutputFile> file, Compression compression);
  static base::Status Open(const std::string& name, Compression compression, size_t buffer_size,
                           bool replacement_only, std::unique_ptr<CompressedOutput>* out);
  base::Status Start();
  base::Status ZstdWrite(std::string_view data, bool end);
  base::Status GzipMember(std::string_view block);
  base::Status Fail(std::string_view cause);

  std::unique_ptr<OutputFile> file_;
  const Compression compression_;
  std::unique_ptr<Zstd> zstd_;
  std::unique_ptr<Gzip> gzip_;
  base::Status error_;  // sticky
};

}  // namespace file
