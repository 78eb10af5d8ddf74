// A page body (the input) decoded as the client decodes it, the rows indexed
// in the pass that checks the envelope, and by a straightforward reading of
// the same text: the two must agree on the error, every row, every key and
// the first row that is not an object.
#include <cstdint>
#include <string_view>

#include "../support/page_decode_paths.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const ClientPage client = DecodeBodyAsTheClient(body);
  FUZZ_CHECK(static_cast<const PageFacts&>(client) == ReadBodyStraightforwardly(body),
             "the client's page differs from a straightforward reading");
  FUZZ_CHECK(client.rows.empty() || client.indexed, "the rows were read a second time");
  return 0;
}
