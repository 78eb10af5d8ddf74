// Any bytes through the JSON checker. Every text it accepts is walked and
// decoded; numbers are compared with the C library's conversions, and the
// value is written out again, which must check and read back the same.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "../support/json_numbers.h"
#include "fuzz_support.h"
#include "platform/csv.h"
#include "platform/json.h"
#include "platform/cell_text.h"
#include "platform/unicode.h"

namespace {

// Steps through the text one code point at a time by the decoded length and stops at the first
// invalid sequence; empty text counts as valid.
bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const unicode::Decoded d = unicode::DecodeUtf8(s);
    if (!d.valid) return false;
    s.remove_prefix(d.length);
  }
  return true;
}

// Checks both number parsers against the C and C++ libraries. The caller passes a literal from
// text that Validate accepted, so syntax is settled and only value and range are in question.
void CheckNumber(std::string_view literal) {
  // strtod needs a terminating NUL, which a view into the larger text does not have; without the
  // copy it could read on past the literal.
  const std::string text(literal);
  double ours;
  const bool fits = json::ParseDouble(literal, &ours);
  errno = 0;
  const double libc = std::strtod(text.c_str(), nullptr);
  if (fits) {
    // Comparing bytes rather than using == also tells -0 from 0.
    FUZZ_CHECK(std::memcmp(&ours, &libc, sizeof ours) == 0, "ParseDouble differs from strtod");
  } else {
    // strtod gives infinity on overflow, as for 1e999, so only that may be refused. A literal too
    // small to hold, such as 1e-999, does not give infinity and must be accepted.
    FUZZ_CHECK(std::isinf(libc), "ParseDouble refused a number strtod can hold");
  }

  int64_t mine;
  const bool whole = json::ParseInt64(literal, &mine);
  int64_t theirs = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), theirs);
  // from_chars stops quietly at the first character it cannot use: 1.5 yields 1 with end at the
  // point, hence the test on end. 9223372036854775808 is one past the range and sets ec instead.
  const bool parsed = ec == std::errc() && end == text.data() + text.size();
  if (json::IsIntegerLiteral(literal)) {
    FUZZ_CHECK(whole == parsed, "ParseInt64 and from_chars disagree on range");
    // The value in mine is looked at only when ParseInt64 reported success.
    FUZZ_CHECK(!whole || mine == theirs, "ParseInt64 differs from from_chars");
  } else {
    FUZZ_CHECK(!whole, "ParseInt64 took a fraction or exponent");
  }
}

// Writes `value` again: members and elements in order, strings decoded and
// re-escaped, numbers and literals as they were.
void Rewrite(std::string_view value, std::string* out) {
  switch (json::KindOf(value)) {
    case json::Kind::kObject: {
      out->push_back('{');
      bool first = true;
      for (json::MemberReader m(value); m.Next();) {
        if (!first) out->push_back(',');
        first = false;
        FUZZ_CHECK(ValidUtf8(m.key()), "a decoded key is not UTF-8");
        out->append(fuzz::JsonString(m.key())).push_back(':');
        Rewrite(m.value(), out);
      }
      out->push_back('}');
      break;
    }
    case json::Kind::kArray: {
      out->push_back('[');
      bool first = true;
      for (json::ElementReader e(value); e.Next();) {
        if (!first) out->push_back(',');
        first = false;
        Rewrite(e.value(), out);
      }
      out->push_back(']');
      break;
    }
    case json::Kind::kString: {
      const std::string decoded = json::DecodeString(value);
      FUZZ_CHECK(ValidUtf8(decoded), "a decoded string is not UTF-8");
      out->append(fuzz::JsonString(decoded));
      break;
    }
    case json::Kind::kNumber:
      CheckNumber(value);
      out->append(value);
      break;
    default:
      out->append(value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The readers used below run only on text that has passed this check.
  if (!json::Validate(text).ok()) return 0;
  const std::string_view value = json::TrimJsonSpace(text);
  std::string once;
  Rewrite(value, &once);
  FUZZ_CHECK(json::Validate(once).ok(), "the rewritten value does not check");
  std::string twice;
  Rewrite(once, &twice);
  FUZZ_CHECK(once == twice, "the rewritten value reads back differently");

  size_t length = 0;
  const bool fits = testing_json::MeasureValue(value, "value", &length).ok();
  // MeasureValue may refuse a value, which is no finding; when it succeeds, its length must match.
  FUZZ_CHECK(!fits || length == json::ValueLength(value), "measured a length other than ValueLength's");
  if (fits) {
    std::string cell;
    // The cell and the CSV line are built and dropped, so this step can fail only by crashing or
    // tripping a check inside those calls.
    cell_text::AppendValue(value, &cell);
    std::string line;
    csv::AppendRecord(std::span<const std::string>(&cell, 1), &line);
  }
  return 0;
}
