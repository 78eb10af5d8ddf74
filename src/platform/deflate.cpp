#include "platform/deflate.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace compression {

struct Deflater::Engine {
  isal_zstream z{};
  int level = 1;
  std::unique_ptr<uint8_t[]> level_buf;  // the level's hash tables
  uint32_t level_buf_size = 0;
};

Deflater::Deflater(int level) : engine_(std::make_unique<Engine>()) {
  static constexpr uint32_t kLevelBuf[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                           ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
  engine_->level = std::clamp(level, 0, ISAL_DEF_MAX_LEVEL);
  engine_->level_buf_size = kLevelBuf[engine_->level];
  engine_->level_buf = std::make_unique_for_overwrite<uint8_t[]>(engine_->level_buf_size);
  isal_deflate_init(&engine_->z);
}

Deflater::~Deflater() = default;

size_t Deflater::Bound(size_t size) {
  // Input that does not shrink goes into stored blocks: 5 bytes for each
  // 64 KiB, besides a block header and a sync flush's few bytes.
  return size + size / 8 + 1024;
}

bool Deflater::Deflate(std::string_view block, End end, unsigned char* out, size_t capacity,
                       size_t* written) {
  *written = 0;
  isal_zstream& z = engine_->z;
  isal_deflate_reset(&z);  // a fresh window
  z.level = static_cast<uint32_t>(engine_->level);
  z.level_buf = engine_->level_buf.get();
  z.level_buf_size = engine_->level_buf_size;
  z.gzip_flag = IGZIP_DEFLATE;  // raw: no header, no trailer
  z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(block.data()));
  z.avail_in = static_cast<uint32_t>(block.size());
  z.next_out = out;
  z.avail_out = static_cast<uint32_t>(capacity);
  z.end_of_stream = end == End::kFinal ? 1 : 0;
  z.flush = end == End::kFinal ? NO_FLUSH : SYNC_FLUSH;
  const int rc = isal_deflate(&z);
  *written = capacity - z.avail_out;
  // With room for the whole bound, one call takes every byte and flushes it.
  if (rc != COMP_OK || z.avail_in != 0) return false;
  return end == End::kFinal ? z.internal_state.state == ZSTATE_END
                            : z.internal_state.state == ZSTATE_NEW_HDR;
}

uint32_t Crc32(uint32_t crc, std::string_view data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

uint32_t Crc32Combine(uint32_t crc_a, uint32_t crc_b, uint64_t size_b) {
  return static_cast<uint32_t>(crc32_combine(crc_a, crc_b, static_cast<z_off_t>(size_b)));
}

}  // namespace compression
