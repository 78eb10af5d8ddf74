// A page body (the input) decoded as the client decodes it, the rows taken
// from what the check of the envelope recorded, and again with the rows read
// from the data text: the two must agree on the error, every row, every key
// and the first row that is not an object.
#include <cstdint>
#include <string_view>

#include "../support/page_decode_paths.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const DecodedPage recorded = DecodePageBody(body, true);
  FUZZ_CHECK(recorded.SamePage(DecodePageBody(body, false)),
             "the recorded rows differ from the rows read again");
  return 0;
}
