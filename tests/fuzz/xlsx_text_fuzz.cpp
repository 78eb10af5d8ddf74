// Any bytes through the workbook's text encoding. The sanitized text must be
// XML-safe UTF-8; written as element content, an XML parser (expat) must read
// back exactly that text once a spreadsheet's "_xHHHH_" decoding is applied.
// The first bytes also name a column index, whose letters must read back.
#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/unicode.h"
#include "platform/xlsx_text.h"

namespace {

bool IsXmlChar(char32_t c) {
  return c >= 0x20 ? c != 0xFFFE && c != 0xFFFF : c == '\t' || c == '\n' || c == '\r';
}

size_t CountChars(std::string_view s, bool* all_xml) {
  size_t count = 0;
  *all_xml = true;
  while (!s.empty()) {
    const unicode::Decoded d = unicode::DecodeUtf8(s);
    if (!d.valid || !IsXmlChar(d.code)) *all_xml = false;
    s.remove_prefix(d.length);
    ++count;
  }
  return count;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What a spreadsheet shows for a cell text: each "_xHHHH_" is the character
// HHHH, read from left to right.
std::string SpreadsheetDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && s.size() - i >= 7 && s[i + 1] == 'x' && s[i + 6] == '_') {
      int code = 0;
      bool hex = true;
      for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = Hex(s[k]);
        hex = hex && h >= 0;
        code = code * 16 + h;
      }
      if (hex) {
        if (code >= 0xD800 && code <= 0xDFFF) {
          out.append("<surrogate>");
        } else {
          unicode::AppendUtf8(static_cast<char32_t>(code), &out);
        }
        i += 6;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

void XMLCALL OnText(void* user, const XML_Char* text, int length) {
  static_cast<std::string*>(user)->append(text, static_cast<size_t>(length));
}

// The character content of `<t>content</t>` as expat reads it.
bool ReadElement(const std::string& content, std::string* text) {
  const std::string document = "<t>" + content + "</t>";
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, text);
  XML_SetCharacterDataHandler(parser, OnText);
  const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) ==
                  XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

void CheckColumnName(std::string_view input) {
  uint64_t raw = 0;
  std::memcpy(&raw, input.data(), std::min(input.size(), sizeof raw));
  const int64_t index = static_cast<int64_t>(raw & ((uint64_t{1} << 40) - 1));
  std::string name;
  xlsx::AppendColumnName(index, &name);
  int64_t back = 0;
  for (char c : name) {
    FUZZ_CHECK(c >= 'A' && c <= 'Z', "a column name holds a non-letter");
    back = back * 26 + (c - 'A' + 1);
  }
  FUZZ_CHECK(back - 1 == index, "a column name reads back as another index");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string scratch;
  const std::string sanitized(xlsx::SanitizeText(text, &scratch));
  bool input_clean, output_clean;
  const size_t chars = CountChars(text, &input_clean);
  FUZZ_CHECK(CountChars(sanitized, &output_clean) == chars, "sanitizing changed the length");
  FUZZ_CHECK(output_clean, "the sanitized text holds a character XML cannot carry");
  FUZZ_CHECK(!input_clean || sanitized == text, "sanitizing changed a clean text");
  // The row batch skips sanitizing a text on this word.
  FUZZ_CHECK(xlsx::IsSanitized(text) == (sanitized == text),
             "IsSanitized disagrees with SanitizeText");

  std::string content;
  xlsx::AppendXmlText(sanitized, &content);
  std::string read;
  FUZZ_CHECK(ReadElement(content, &read), "the cell content is not well-formed XML");
  FUZZ_CHECK(SpreadsheetDecode(read) == sanitized, "the cell reads back as another text");
  FUZZ_CHECK(!xlsx::IsPlainXmlText(sanitized) ||
                 (content == sanitized && !xlsx::NeedsSpacePreserved(sanitized)),
             "a text called plain needs escapes or xml:space");

  CheckColumnName(text);
  return 0;
}
