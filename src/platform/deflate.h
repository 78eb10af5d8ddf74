// Raw deflate (RFC 1951), one block at a time: the one deflate engine of the
// tool, shared by the workbook's entries and by gzip output. Each block is
// deflated on a fresh window. A block ended with kSync stops on a byte
// boundary without a final block, so that blocks written one after another
// and closed by kFinalBlock make one stream (a ZIP entry deflated in
// batches); a block ended with kFinal is a complete stream of its own (a gzip
// member). The engine is Intel's ISA-L (isal_deflate): on the benchmark
// workbook's XML its level 1 takes a sixth of zlib's level-1 time and writes
// 5 % less. CRC-32s come from libdeflate, several times faster than zlib's
// on processors with carry-less multiplication.
//
// Thread contract: a Deflater is used by one thread at a time; the free
// functions are safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace compression {

// An empty final block with fixed codes: it ends a stream whose blocks so far
// were not final.
constexpr unsigned char kFinalBlock[] = {0x03, 0x00};

class Deflater {
 public:
  enum class End { kSync, kFinal };

  // `level` from 0 (fastest) to 3 (smallest), ISA-L's levels.
  explicit Deflater(int level);
  ~Deflater();

  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The most bytes Deflate writes for `size` bytes of input, either end.
  static size_t Bound(size_t size);
  // Deflates `block` into `out`, which has room for Bound(block.size())
  // bytes, and sets `*written`; false when the engine could not start or
  // failed (out of memory).
  bool Deflate(std::string_view block, End end, unsigned char* out, size_t capacity,
               size_t* written);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

uint32_t Crc32(uint32_t crc, std::string_view data);
// The CRC-32 of A followed by B, from theirs and B's length.
uint32_t Crc32Combine(uint32_t crc_a, uint32_t crc_b, uint64_t size_b);

}  // namespace compression
