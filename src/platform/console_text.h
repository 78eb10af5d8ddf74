// Text that came from a server, made fit to show on an operator's terminal:
// nothing in it can steer the terminal, break the line layout of a message or
// show a credential. Texts the tool composes itself need none of this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

// Error bodies and gateway messages are shown up to this many bytes.
constexpr size_t kShownBytes = 1024;

// Registers a credential that must never be shown (the client secret in each
// of its spellings, every access token obtained). Empty texts are ignored.
// The set lives for the whole process and is shared by all threads.
void HideSecret(std::string_view secret);

// Forgets every registered credential. A run has one job and never needs
// this; tests that run many clients in one process do.
void ForgetSecrets();

// `text` with every registered credential replaced by "***".
std::string Redact(std::string_view text);

// Redact(text), then C0 controls, DEL and C1 controls escaped (\n, \r, \t,
// \x1b, \u009b) and each byte that is not valid UTF-8 shown as \xNN.
// Everything else, the backslash included, stays as it is.
std::string ServerText(std::string_view text);

// ServerText of the first kShownBytes bytes of the redacted text (cut at a
// character boundary), followed by "... (N more bytes)" when some was left out.
std::string ServerTextCut(std::string_view text);

}  // namespace console
