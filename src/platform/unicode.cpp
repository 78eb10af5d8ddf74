#include "platform/unicode.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace unicode {

Decoded DecodeUtf8(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1, true};
  const Decoded bad{kReplacement, 1, false};
  size_t need;
  char32_t code;
  char32_t min;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1, code = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2, code = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3, code = c0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (s.size() <= need) return bad;
  for (size_t i = 1; i <= need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return bad;
    code = (code << 6) | (b(i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return bad;
  return {code, need + 1, true};
}

void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool StartsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  const Decoded d = DecodeUtf8(s);
  return d.valid && IsSpace(d.code);
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  while (StartsWithSpace(s)) s.remove_prefix(DecodeUtf8(s).length);
  // Walk back to the start of the last character, then test it.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Decoded d = DecodeUtf8(s.substr(start));
    if (!d.valid || start + d.length != s.size() || !IsSpace(d.code)) break;
    s.remove_suffix(d.length);
  }
  return s;
}

namespace {

// IsValidUtf8 from byte `i` (a character boundary) on, one sequence at a time.
bool IsValidUtf8From(std::string_view s, size_t i) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    if (u[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t length = ValidLength(u + i, s.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Thirty-two bytes at a time with AVX2, where the processor has it: each byte
// is judged against the one to three bytes before it through three table
// lookups (the high and low half of the byte before, the high half of the
// byte itself), which together flag every invalid pair: a continuation byte
// where none belongs or none where one must stand, overlong forms,
// surrogates and values above U+10FFFF. A lead byte two or three back then
// says whether the byte must continue a sequence. (After Keiser and Lemire,
// "Validating UTF-8 in less than one instruction per byte", 2021.)
#define GATESYNC_UTF8_AVX2 1

namespace {

constexpr uint8_t kTooShort = 1 << 0;   // 11______ followed by 0_______ or 11______
constexpr uint8_t kTooLong = 1 << 1;    // 0_______ 10______
constexpr uint8_t kOverlong3 = 1 << 2;  // 11100000 100_____
constexpr uint8_t kTooLarge = 1 << 3;   // 11110100 1001____ and above
constexpr uint8_t kSurrogate = 1 << 4;  // 11101101 101_____
constexpr uint8_t kOverlong2 = 1 << 5;  // 1100000_ 10______
constexpr uint8_t kTooLarge1000 = 1 << 6;  // 11110101 1000____ and above
constexpr uint8_t kOverlong4 = 1 << 6;  // 11110000 1000____
constexpr uint8_t kTwoConts = 1 << 7;   // 10______ 10______
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) inline __m256i Table(const uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

__attribute__((target("avx2"))) inline __m256i HighNibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The bytes of `input` moved `n` places up, the last `n` bytes of `previous`
// coming in below.
template <int n>
__attribute__((target("avx2"))) inline __m256i Previous(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - n);
}

// The errors of `input`, which follows `previous`.
__attribute__((target("avx2"))) inline __m256i BlockErrors(__m256i input, __m256i previous) {
  static constexpr uint8_t kByte1High[16] = {
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
      kTwoConts, kTwoConts, kTwoConts, kTwoConts,
      kTooShort | kOverlong2,
      kTooShort,
      kTooShort | kOverlong3 | kSurrogate,
      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
  static constexpr uint8_t kByte1Low[16] = {
      kCarry | kOverlong3 | kOverlong2 | kOverlong4,
      kCarry | kOverlong2,
      kCarry,
      kCarry,
      kCarry | kTooLarge,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
      kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000};
  static constexpr uint8_t kByte2High[16] = {
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooShort, kTooShort, kTooShort, kTooShort};
  const __m256i prev1 = Previous<1>(input, previous);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(Table(kByte1High), HighNibbles(prev1)),
                       _mm256_shuffle_epi8(Table(kByte1Low),
                                           _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
      _mm256_shuffle_epi8(Table(kByte2High), HighNibbles(input)));
  // A byte after a three-byte lead two back, or a four-byte lead three back,
  // must be a continuation: its high bit stands in `special` exactly then.
  const __m256i third = _mm256_subs_epu8(Previous<2>(input, previous),
                                         _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(Previous<3>(input, previous),
                                          _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth),
                                        _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must, special);
}

__attribute__((target("avx2"))) bool IsValidUtf8Avx2(std::string_view s) {
  __m256i previous = _mm256_setzero_si256();
  __m256i errors = _mm256_setzero_si256();
  size_t i = 0;
  for (; s.size() - i >= 32; i += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + i));
    // A block of ASCII needs no look, unless a sequence ran into it.
    if (_mm256_movemask_epi8(input) != 0 || _mm256_movemask_epi8(previous) != 0) {
      errors = _mm256_or_si256(errors, BlockErrors(input, previous));
    }
    previous = input;
  }
  // The rest padded with NULs: a sequence cut off by the end then meets an
  // ASCII byte where it needs a continuation.
  alignas(32) char tail[32] = {};
  std::memcpy(tail, s.data() + i, s.size() - i);
  const __m256i input = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
  errors = _mm256_or_si256(errors, BlockErrors(input, previous));
  return _mm256_testz_si256(errors, errors) != 0;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace
#endif

bool IsValidUtf8(std::string_view s) {
#if defined(GATESYNC_UTF8_AVX2)
  if (HasAvx2()) return IsValidUtf8Avx2(s);
#endif
  return IsValidUtf8Sse2(s);
}

bool IsValidUtf8Sse2(std::string_view s) {
  size_t i = 0;
#if defined(__SSE2__)
  unsigned carry = 0;  // continuation bytes the next block must start with
  for (; s.size() - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if ((static_cast<unsigned>(_mm_movemask_epi8(v)) | carry) == 0) continue;
    if (!CheckUtf8Block(v, 0xFFFF, &carry)) break;
  }
  if (i == s.size()) return carry == 0;  // no sequence cut off by the end
  // The rest byte by byte, from the lead byte of any sequence that runs into
  // it: back over at most three continuation bytes, to the lead before them.
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const size_t end = i;
  while (i > 0 && end - i < 3 && (u[i - 1] & 0xC0) == 0x80) --i;
  if (i > 0 && u[i - 1] >= 0xC0) --i;
#endif
  return IsValidUtf8From(s, i);
}

}  // namespace unicode
