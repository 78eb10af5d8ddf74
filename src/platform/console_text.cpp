#include "platform/console_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ascii.h"
#include "platform/mutex.h"
#include "platform/unicode.h"

namespace console {
namespace {

// The registered credentials, filed by their first two bytes so that a long
// text is searched quickly however many tokens a run obtained. One-byte
// credentials are kept apart.
class SecretSet {
 public:
  void Add(std::string_view secret) {
    base::MutexLock lock(mutex_);
    if (!known_.emplace(secret).second) return;
    if (secret.size() == 1) {
      single_[static_cast<unsigned char>(secret[0])] = true;
    } else {
      by_prefix_[Prefix(secret)].emplace_back(secret);
    }
  }

  void Clear() {
    base::MutexLock lock(mutex_);
    known_.clear();
    by_prefix_.clear();
    std::fill(std::begin(single_), std::end(single_), false);
  }

  std::string Redact(std::string_view text) {
    base::MutexLock lock(mutex_);
    if (known_.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      const size_t length = MatchAt(text.substr(i));
      if (length == 0) {
        out.push_back(text[i++]);
      } else {
        out.append("***");
        i += length;
      }
    }
    return out;
  }

 private:
  static uint16_t Prefix(std::string_view s) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[0]) << 8 |
                                 static_cast<unsigned char>(s[1]));
  }

  // The length of the longest credential that `rest` starts with; 0 for none.
  size_t MatchAt(std::string_view rest) const REQUIRES(mutex_) {
    size_t best = 0;
    if (rest.size() >= 2) {
      if (const auto it = by_prefix_.find(Prefix(rest)); it != by_prefix_.end()) {
        for (const std::string& secret : it->second) {
          if (secret.size() > best && rest.starts_with(secret)) best = secret.size();
        }
      }
    }
    if (best == 0 && single_[static_cast<unsigned char>(rest[0])]) best = 1;
    return best;
  }

  base::Mutex mutex_;
  std::unordered_set<std::string> known_ GUARDED_BY(mutex_);
  std::unordered_map<uint16_t, std::vector<std::string>> by_prefix_ GUARDED_BY(mutex_);
  bool single_[256] GUARDED_BY(mutex_) = {};
};

SecretSet& Secrets() {
  static SecretSet* secrets = new SecretSet();  // outlives every static destructor
  return *secrets;
}

// Escapes controls and invalid UTF-8 in already redacted text.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto first = static_cast<unsigned char>(text[0]);
    if (first >= 0x20 && first < 0x7F) {
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    const unicode::Decoded d = unicode::DecodeUtf8(text);
    if (!d.valid) {
      AppendHexEscape("\\x", first, 2, &out);
    } else if (d.code == '\n') {
      out.append("\\n");
    } else if (d.code == '\r') {
      out.append("\\r");
    } else if (d.code == '\t') {
      out.append("\\t");
    } else if (d.code < 0x20 || d.code == 0x7F) {
      AppendHexEscape("\\x", static_cast<unsigned>(d.code), 2, &out);
    } else if (d.code >= 0x80 && d.code <= 0x9F) {
      AppendHexEscape("\\u", static_cast<unsigned>(d.code), 4, &out);
    } else {
      out.append(text.substr(0, d.length));
    }
    text.remove_prefix(d.length);
  }
  return out;
}

}  // namespace

void HideSecret(std::string_view secret) {
  // Add files anything not one byte long by its first two bytes, so an empty text must stop here.
  if (!secret.empty()) Secrets().Add(secret);
}

void ForgetSecrets() { Secrets().Clear(); }

std::string Redact(std::string_view text) { return Secrets().Redact(text); }

std::string ServerText(std::string_view text) { return Escape(Redact(text)); }

std::string ServerTextCut(std::string_view text) {
  const std::string redacted = Redact(text);
  if (redacted.size() <= kShownBytes) return Escape(redacted);
  // Back up to the start of a character, unless the bytes there are no UTF-8
  // anyway.
  size_t cut = kShownBytes;
  // A byte of the form 10xxxxxx continues a character, and at most three of them follow a lead
  // byte. With a three-byte character starting at 1023, the cut moves from 1024 to 1023.
  for (size_t back = 0; back < 3 && cut > 0; ++back) {
    if ((static_cast<unsigned char>(redacted[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  if ((static_cast<unsigned char>(redacted[cut]) & 0xC0) == 0x80) cut = kShownBytes;
  // Counted in redacted bytes, before escaping: 2000 bytes cut at 1023 leave 977.
  const size_t left_out = redacted.size() - cut;
  return Escape(std::string_view(redacted).substr(0, cut)) + "... (" + std::to_string(left_out) +
         (left_out == 1 ? " more byte)" : " more bytes)");
}

}  // namespace console
