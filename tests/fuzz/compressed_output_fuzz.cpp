// Writes of the sizes the input gives through the compressed output, in each
// form, decompressed again with the libraries' own decoders: the bytes must
// come back whole wherever the writes fall against the 1 MiB gzip blocks and
// libzstd's jobs. Each pair of input bytes is one write of (that number × 97)
// bytes, up to about 6 MiB, filled from the input itself.
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/compressed_output.h"

namespace {

// Every gzip member, one after another, inflated.
bool Gunzip(const std::string& in, std::string* out) {
  size_t at = 0;
  do {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
    z.avail_in = static_cast<uInt>(in.size() - at);
    int rc = Z_OK;
    char buf[1 << 16];
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      out->append(buf, sizeof buf - z.avail_out);
    }
    at = in.size() - z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
  } while (at < in.size());
  return true;
}

bool Unzstd(const std::string& in, std::string* out) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  size_t left = 1;
  char buf[1 << 16];
  while (input.pos < input.size) {
    ZSTD_outBuffer output{buf, sizeof buf, 0};
    left = ZSTD_decompressStream(d, &output, &input);
    if (ZSTD_isError(left)) break;
    out->append(buf, output.pos);
  }
  for (int i = 0; i < 1000 && left != 0 && !ZSTD_isError(left); ++i) {  // flush what is held
    ZSTD_outBuffer output{buf, sizeof buf, 0};
    left = ZSTD_decompressStream(d, &output, &input);
    if (!ZSTD_isError(left)) out->append(buf, output.pos);
  }
  ZSTD_freeDCtx(d);
  return left == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<size_t> writes;
  for (size_t i = 0; i + 1 < size && writes.size() < 64; i += 2) {
    writes.push_back((size_t{data[i]} << 8 | data[i + 1]) * 97);
  }
  static const std::string dir = [] {
    char name[] = "/tmp/compressed-fuzz.XXXXXX";
    const char* made = ::mkdtemp(name);
    FUZZ_CHECK(made != nullptr, "mkdtemp");
    return std::string(made);
  }();
  const std::string path = dir + "/out";
  for (const file::Compression form : {file::Compression::kZstd, file::Compression::kGzip}) {
    std::unique_ptr<file::CompressedOutput> out;
    FUZZ_CHECK(file::CompressedOutput::Open(path, form, 64 << 10, &out).ok(), "open");
    std::string expected, piece;
    for (size_t n : writes) {
      piece.clear();
      while (piece.size() < n) piece.append(input.empty() ? std::string_view("x") : input);
      piece.resize(n);
      expected += piece;
      FUZZ_CHECK(out->Write(piece).ok(), "write");
    }
    FUZZ_CHECK(out->Close().ok(), "close");
    const std::string written = ReadAll(path);
    std::string got;
    const bool ok = form == file::Compression::kZstd ? Unzstd(written, &got) : Gunzip(written, &got);
    FUZZ_CHECK(ok, "the file does not decompress");
    FUZZ_CHECK(got == expected, "the bytes differ");
  }
  return 0;
}
