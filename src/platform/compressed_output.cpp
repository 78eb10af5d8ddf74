/*
 * Turns the bytes handed to Write into a zstd stream, a run of gzip members or an unchanged copy,
 * and passes the result to the OutputFile underneath. Open makes the file and then the compressor
 * through Start, so Write and Close can count on the state their format needs. zstd input goes
 * straight to the library, while gzip input is cut into blocks, with a partial one held back until
 * it fills or Close comes. Failures in compressing, or in writing compressed bytes, are kept in
 * error_, which Write and Close check first.
 */
#include "platform/compressed_output.h"

#include <zstd.h>

#include <algorithm>

#include "platform/deflate.h"
#include "platform/thread.h"

namespace file {
namespace {

constexpr int kZstdLevel = 3;
constexpr int kZstdJobBytes = 1 << 20;
// ISA-L's smallest level: on the benchmark CSV it takes a sixth of the time
// of zlib's level 6 and writes 15 % more.
constexpr int kGzipLevel = 3;

// Shifting rather than copying memory gives the same order on any host: 0x01020304 is stored as 04
// 03 02 01.
void PutLittleEndian32(uint32_t value, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A member's header: deflate, no flags, no time, made on Unix.
constexpr unsigned char kGzipHeader[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
constexpr size_t kGzipTrailer = 8;  // CRC-32 and size, little-endian

}  // namespace

// The context may be null when creation fails; Start checks for that before use, and ZSTD_freeCCtx
// accepts null.
struct CompressedOutput::Zstd {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  std::string out = std::string(ZSTD_CStreamOutSize(), '\0');
  ~Zstd() { ZSTD_freeCCtx(context); }  // ends the worker threads
};

struct CompressedOutput::Gzip {
  compression::Deflater deflater{kGzipLevel};
  std::string block;  // input waiting for a whole member
  std::unique_ptr<unsigned char[]> out;
  size_t capacity = 0;
  // Tells Close whether an empty block means nothing is left to write or nothing was ever written.
  bool any_member = false;
};

CompressedOutput::CompressedOutput(std::unique_ptr<OutputFile> file, Compression compression)
    : file_(std::move(file)), compression_(compression) {}

CompressedOutput::~CompressedOutput() = default;

base::Status CompressedOutput::Open(const std::string& name, Compression compression,
                                    size_t buffer_size, std::unique_ptr<CompressedOutput>* out) {
  return Open(name, compression, buffer_size, false, out);
}

base::Status CompressedOutput::OpenReplacement(const std::string& name, Compression compression,
                                               size_t buffer_size,
                                               std::unique_ptr<CompressedOutput>* out) {
  return Open(name, compression, buffer_size, true, out);
}

base::Status CompressedOutput::Open(const std::string& name, Compression compression,
                                    size_t buffer_size, bool replacement_only,
                                    std::unique_ptr<CompressedOutput>* out) {
  std::unique_ptr<OutputFile> file;
  base::Status s = replacement_only ? OutputFile::OpenReplacement(name, buffer_size, &file)
                                    : OutputFile::Open(name, buffer_size, &file);
  if (!s.ok()) return s;
  out->reset(new CompressedOutput(std::move(file), compression));
  // A compressor that fails to start takes its file with it, unclosed, so the caller gets either a
  // usable output or null.
  if (s = (*out)->Start(); !s.ok()) out->reset();
  return s;
}

base::Status CompressedOutput::Start() {
  const base::Status no_memory = base::Status::Error("open " + file_->name() + ": out of memory");
  if (compression_ == Compression::kZstd) {
    zstd_ = std::make_unique<Zstd>();
    ZSTD_CCtx* c = zstd_->context;
    if (c == nullptr || ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kZstdLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1))) {
      return no_memory;
    }
    // A libzstd built without threads compresses on the caller's thread.
    const unsigned cores = base::UsableCores();
    (void)ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, static_cast<int>(std::max(cores, 2u) - 1));
    // Jobs of 1 MiB rather than level 3's 8 MiB: the workers start sooner and
    // the last job, compressed after the table's end, is small. On the
    // 200,000-row benchmark table: 0.146 s against 0.155 s on 2 cores, 0.140 s
    // against 0.161 s on 4.
    (void)ZSTD_CCtx_setParameter(c, ZSTD_c_jobSize, kZstdJobBytes);
  } else if (compression_ == Compression::kGzip) {
    gzip_ = std::make_unique<Gzip>();
    // Room for the worst case of a full block plus header and trailer. GzipMember never gets more
    // than kGzipBlock bytes, so this one buffer serves each member without growing.
    gzip_->capacity = sizeof kGzipHeader + gzip_->deflater.Bound(kGzipBlock) + kGzipTrailer;
    gzip_->out = std::make_unique_for_overwrite<unsigned char[]>(gzip_->capacity);
    gzip_->block.reserve(kGzipBlock);
  }
  return base::Status();
}

base::Status CompressedOutput::Fail(std::string_view cause) {
  error_ = base::Status::Error("write " + file_->name() + ": " + std::string(cause));
  return error_;
}

base::Status CompressedOutput::Write(std::string_view data) {
  if (!error_.ok()) return error_;
  switch (compression_) {
    case Compression::kNone:
      return file_->Write(data);
    case Compression::kZstd:
      return ZstdWrite(data, false);
    case Compression::kGzip: {
      std::string& block = gzip_->block;
      // Whole blocks of `data` go without a copy once the waiting one is full.
      while (!data.empty()) {
        // Taken only while nothing is waiting, or the bytes would overtake earlier input. 2.5 MiB
        // written to an empty block makes two members directly and leaves 0.5 MiB waiting.
        if (block.empty() && data.size() >= kGzipBlock) {
          if (base::Status s = GzipMember(data.substr(0, kGzipBlock)); !s.ok()) return s;
          data.remove_prefix(kGzipBlock);
          continue;
        }
        const size_t take = std::min(data.size(), kGzipBlock - block.size());
        block.append(data.substr(0, take));
        data.remove_prefix(take);
        if (block.size() == kGzipBlock) {
          if (base::Status s = GzipMember(block); !s.ok()) return s;
          block.clear();
        }
      }
      return base::Status();
    }
  }
  return base::Status();
}

// Feeds `data` to the stream, draining the output buffer to the file as often as needed. With
// `end` set it also finishes the frame, which Close does with empty input.
base::Status CompressedOutput::ZstdWrite(std::string_view data, bool end) {
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  for (;;) {
    ZSTD_outBuffer out{zstd_->out.data(), zstd_->out.size(), 0};
    const size_t left =
        ZSTD_compressStream2(zstd_->context, &out, &in, end ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(left)) return Fail(std::string("zstd: ") + ZSTD_getErrorName(left));
    // The compressor may take input and hold it back, giving no output for this round.
    if (out.pos != 0) {
      if (base::Status s = file_->Write(std::string_view(zstd_->out.data(), out.pos)); !s.ok()) {
        error_ = s;
        return s;
      }
    }
    // Without `end`, it is enough that the input is consumed, though compressed bytes may still
    // sit in the context. With `end`, the loop runs until zstd reports nothing left to flush, or
    // the frame would be cut short.
    if (end ? left == 0 : in.pos == in.size) return base::Status();
  }
}

base::Status CompressedOutput::GzipMember(std::string_view block) {
  Gzip& g = *gzip_;
  unsigned char* out = g.out.get();
  std::copy(std::begin(kGzipHeader), std::end(kGzipHeader), out);
  size_t size = 0;
  // The deflated data goes right after the header, and its limit leaves the trailer's 8 bytes
  // free, so the member is contiguous and reaches the file in one write.
  if (!g.deflater.Deflate(block, compression::Deflater::End::kFinal, out + sizeof kGzipHeader,
                          g.capacity - sizeof kGzipHeader - kGzipTrailer, &size)) {
    return Fail("out of memory");
  }
  size += sizeof kGzipHeader;
  // Both trailer fields describe the uncompressed block, CRC first and then its length.
  PutLittleEndian32(compression::Crc32(0, block), out + size);
  PutLittleEndian32(static_cast<uint32_t>(block.size()), out + size + 4);
  size += kGzipTrailer;
  g.any_member = true;
  if (base::Status s = file_->Write(std::string_view(reinterpret_cast<const char*>(out), size));
      !s.ok()) {
    error_ = s;
    return s;
  }
  return base::Status();
}

base::Status CompressedOutput::Close() {
  if (!error_.ok()) return error_;
  base::Status s;
  if (compression_ == Compression::kZstd) {
    s = ZstdWrite({}, true);
  } else if (compression_ == Compression::kGzip && (!gzip_->block.empty() || !gzip_->any_member)) {
    s = GzipMember(gzip_->block);
  }
  // Returning before file_->Close leaves the file unkept, so a truncated stream never replaces the
  // target.
  if (!s.ok()) return s;
  return file_->Close();
}

}  // namespace file
