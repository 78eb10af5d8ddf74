// UTF-8 decoding and the Unicode white-space class.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/simd.h"

namespace unicode {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code;  // the character, or kReplacement when `valid` is false
  size_t length;  // bytes taken: 1 for an invalid byte
  bool valid;
};

// Decodes the character at the start of `s` (which must not be empty).
// Overlong forms, surrogates and values above U+10FFFF are invalid; an invalid
// sequence consumes exactly one byte.
Decoded DecodeUtf8(std::string_view s);

// The length of the valid UTF-8 sequence that starts at the non-ASCII byte
// `p[0]` (of `n` bytes), or 0 when none does; valid as DecodeUtf8 has it
// (no overlong forms, surrogates or values above U+10FFFF), checked by byte
// ranges without decoding, for scans that only need to pass over text.
inline size_t ValidLength(const unsigned char* p, size_t n) {
  const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && continuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Checks the UTF-8 of sixteen bytes `v` at once, for scans that pass over long
// runs of text in other scripts. `before` marks the bytes that belong to the
// text (from bit 0; the text ends at its first clear bit); `*carry` marks the
// continuation bytes that sequences begun in the previous block still expect
// (bits 0 to 2), and is set for the next block. False when the bytes are not
// valid UTF-8, and also, to leave the exact checks to ValidLength, where a
// lead byte E0, ED, F0 or F4 appears (whose second byte has a narrower range):
// the caller then checks the text byte by byte.
inline bool CheckUtf8Block(const simd::Block& v, simd::Mask before, simd::Mask* carry) {
  const simd::Mask high = v.High();
  const simd::Mask continuation = high & v.Below(0xC0);
  const simd::Mask lead = high & ~continuation;
  const simd::Mask lead3 = v.AtLeast(0xE0);  // needs a third byte
  const simd::Mask lead4 = v.AtLeast(0xF0);  // needs a fourth byte
  const simd::Mask bad = (lead & v.Below(0xC2)) | v.AtLeast(0xF5);
  const simd::Mask narrow = v.EqualAny('\xE0', '\xED', '\xF0', '\xF4');
  const simd::Mask needed = *carry | (lead << 1) | (lead3 << 2) | (lead4 << 3);
  // Inside the text, continuation bytes stand exactly where they are needed;
  // a sequence cut off by the end of the text, or by the block when the text
  // goes on, is checked there.
  if (((needed ^ continuation) & before) != 0 || ((bad | narrow) & before) != 0) return false;
  const simd::Mask rest = needed & ~before;
  if (before != simd::kAll) return rest == 0;
  *carry = rest >> 16;
  return true;
}

// True when every non-ASCII byte of `s` is part of a valid sequence (as
// ValidLength has it): simdjson's validator, with the widest vector unit the
// processor has, which gains 7-8 % of a CSV job on 2 cores.
bool IsValidUtf8(std::string_view s);

// Appends the UTF-8 form of `code` (a scalar value) to `out`.
void AppendUtf8(char32_t code, std::string* out);

// True for the characters with the Unicode White_Space property.
bool IsSpace(char32_t code);

// True when the first character of `s` is valid UTF-8 and white space.
bool StartsWithSpace(std::string_view s);

// `s` without the Unicode white space around it (by IsSpace: U+0085 and
// U+00A0 included; json::TrimJsonSpace trims JSON's four characters only).
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace unicode
