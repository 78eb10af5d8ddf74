#include "hostile_pages.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace mock {

namespace {

// The envelope every bomb inflates to: one row, then white space.
constexpr std::string_view kBombHead =
    R"({"errCode":0,"errMsg":"","requestId":"bomb","data":{"pageNum":1,"rows":[{"id":1})";
constexpr std::string_view kBombTail = "]}}";
constexpr size_t kBlock = size_t{1} << 20;

// Raw deflate of `in` with `flush`, appended to `out`.
void Deflate(z_stream* z, std::string_view in, int flush, std::string* out) {
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  char buffer[65536];
  do {
    z->next_out = reinterpret_cast<Bytef*>(buffer);
    z->avail_out = sizeof buffer;
    deflate(z, flush);
    out->append(buffer, sizeof buffer - z->avail_out);
  } while (z->avail_out == 0 || z->avail_in > 0);
}

void AppendLittleEndian(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// After a full flush the compressor starts afresh, so one block of spaces
// compresses to the same bytes every time: it is compressed twice (to make
// sure) and then repeated, and a body inflating to gigabytes takes
// milliseconds to build.
std::string GzipBomb(int64_t size) {
  const uint64_t fill = static_cast<uint64_t>(size) - kBombHead.size() - kBombTail.size();
  const std::string block(kBlock, ' ');
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);  // gzip header, no name or time
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  Deflate(&z, kBombHead, Z_FULL_FLUSH, &out);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(kBombHead.data()), kBombHead.size());
  const uLong block_crc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), kBlock);
  std::string last;
  bool repeats = false;
  for (uint64_t n = fill / kBlock; n > 0; --n) {
    if (!repeats) {
      std::string part;
      Deflate(&z, block, Z_FULL_FLUSH, &part);
      repeats = part == last;
      last = std::move(part);
    }
    out += last;
    crc = crc32_combine(crc, block_crc, kBlock);
  }
  const std::string tail = std::string(fill % kBlock, ' ') + std::string(kBombTail);
  Deflate(&z, tail, Z_FINISH, &out);
  deflateEnd(&z);
  crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(tail.data()), tail.size()),
                      tail.size());
  AppendLittleEndian(static_cast<uint32_t>(crc), &out);
  AppendLittleEndian(static_cast<uint32_t>(size), &out);
  return out;
}

std::string ZstdBomb(int64_t size) {
  struct Free {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  };
  std::unique_ptr<ZSTD_CCtx, Free> cctx(ZSTD_createCCtx());
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
  std::string out;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  const auto feed = [&](std::string_view in, ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    size_t left;
    do {
      ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
      left = ZSTD_compressStream2(cctx.get(), &output, &input, mode);
      out.append(buffer.data(), output.pos);
    } while (input.pos < input.size || (mode == ZSTD_e_end && left != 0 && !ZSTD_isError(left)));
  };
  uint64_t fill = static_cast<uint64_t>(size) - kBombHead.size() - kBombTail.size();
  const std::string block(kBlock, ' ');
  feed(kBombHead, ZSTD_e_continue);
  for (; fill >= kBlock; fill -= kBlock) feed(block, ZSTD_e_continue);
  feed(std::string(fill, ' ') + std::string(kBombTail), ZSTD_e_end);
  return out;
}

// Makes the huge page's bytes in order: an envelope whose rows are all about
// 1 KB long, the last one padded so that the body has exactly `size` bytes.
class HugePageText {
 public:
  // `size` is at least kSmallestHostileBody (the options refuse less).
  explicit HugePageText(uint64_t size) : size_(size) {
    const uint64_t frame = kHead.size() + kTail.size();
    rows_ = size > frame + kRowSize ? (size - frame + 1) / (kRowSize + 1) : 1;
    last_extra_ = size > frame + rows_ * (kRowSize + 1) - 1
                      ? size - (frame + rows_ * (kRowSize + 1) - 1)
                      : 0;
  }

  // Appends the next bytes (at most about `want`); false once all are made.
  bool Next(size_t want, std::string* out) {
    if (made_ >= size_) return false;
    const size_t start = out->size();
    if (row_ == 0 && made_ == 0) out->append(kHead);
    while (row_ < rows_ && out->size() - start < want) AppendRow(out);
    if (row_ == rows_) {
      out->append(kTail);
      ++row_;
    }
    made_ += out->size() - start;
    return true;
  }

 private:
  static constexpr std::string_view kHead =
      R"({"errCode":0,"errMsg":"","requestId":"huge-page","data":{"pageNum":1,"rows":[)";
  static constexpr std::string_view kTail = "]}}";
  static constexpr uint64_t kRowSize = 1000;

  // {"id":"0000000001","text":"abc…"}: kRowSize bytes, more for the last row.
  void AppendRow(std::string* out) {
    if (row_ > 0) out->push_back(',');
    char id[11];
    std::snprintf(id, sizeof id, "%010llu", static_cast<unsigned long long>(row_ + 1));
    out->append(R"({"id":")").append(id).append(R"(","text":")");
    const uint64_t text = kRowSize - 29 + (row_ + 1 == rows_ ? last_extra_ : 0);
    for (uint64_t i = 0; i < text; ++i) out->push_back(static_cast<char>('a' + (row_ + i) % 26));
    out->append("\"}");
    ++row_;
  }

  uint64_t size_;
  uint64_t rows_;
  uint64_t last_extra_;
  uint64_t row_ = 0;
  uint64_t made_ = 0;
};

void SetHugePage(uint64_t size, bool chunked, httplib::Response* response) {
  auto text = std::make_shared<HugePageText>(size);
  auto pending = std::make_shared<std::string>();  // made, not yet sent
  pending->reserve(2 * kBlock);
  // The charset keeps the server library from compressing the page.
  const char* type = "application/json; charset=utf-8";
  response->status = 200;
  if (chunked) {
    response->set_chunked_content_provider(type, [text, pending](size_t, httplib::DataSink& sink) {
      pending->clear();
      if (!text->Next(kBlock, pending.get())) {
        sink.done();
        return true;
      }
      return sink.write(pending->data(), pending->size());
    });
    return;
  }
  response->set_content_provider(
      size, type, [text, pending](size_t, size_t length, httplib::DataSink& sink) {
        if (pending->empty() && !text->Next(kBlock, pending.get())) return false;
        const size_t n = std::min(length, pending->size());
        if (!sink.write(pending->data(), n)) return false;
        pending->erase(0, n);
        return true;
      });
}

}  // namespace

HostilePages::HostilePages(const HostilePageOptions& options) : options_(options) {
  if (options.gzip_bomb > 0) gzip_bomb_ = GzipBomb(options.gzip_bomb);
  if (options.zstd_bomb > 0) zstd_bomb_ = ZstdBomb(options.zstd_bomb);
}

bool HostilePages::Answer(int64_t page, httplib::Response* response) const {
  const std::string& bomb = !gzip_bomb_.empty() ? gzip_bomb_ : zstd_bomb_;
  if (!bomb.empty()) {
    response->status = 200;
    response->set_header("Content-Encoding", !gzip_bomb_.empty() ? "gzip" : "zstd");
    response->set_content(bomb, "application/json; charset=utf-8");
    return true;
  }
  if (options_.huge_page > 0 && page == 1) {
    SetHugePage(static_cast<uint64_t>(options_.huge_page), options_.huge_page_chunked, response);
    return true;
  }
  return false;
}

int64_t HostilePages::RowsOfPage(int64_t page) const {
  if (options_.cycle <= 0 || page < 1) return page;
  return (page - 1) % options_.cycle + 1;
}

void HostilePages::AppendStamp(std::string* data) {
  if (options_.stamp) data->append(",\"stamp\":").append(std::to_string(++stamps_));
}

}  // namespace mock
