/*
 * Reads the whole file into memory and cuts it from the front: first the status line, then header
 * lines up to an empty one, and what remains becomes the body. Two views into the local buffer
 * track the progress, and the response receives its own copies. A failure after the status is
 * parsed can leave the response partly filled.
 */
#include "raw_response.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "platform/ascii.h"
#include "platform/file.h"

namespace mock {

namespace {

// Cuts the next line (without "\n" or "\r\n") off the front of `text`.
// False when no "\n" is left.
bool NextLine(std::string_view* text, std::string_view* line) {
  size_t end = text->find('\n');
  if (end == std::string_view::npos) return false;
  *line = text->substr(0, end);
  if (line->ends_with('\r')) line->remove_suffix(1);
  text->remove_prefix(end + 1);
  return true;
}

}  // namespace

base::Status LoadRawResponse(const std::string& path, RawResponse* response) {
  std::string content;
  if (base::Status s = file::ReadFile(path, std::numeric_limits<size_t>::max(), &content); !s.ok()) {
    return s;
  }

  std::string_view rest = content;
  std::string_view line;
  if (!NextLine(&rest, &line)) return base::Status::Error(path + ": no status line");
  line = TrimBlanks(line);
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), response->status);
  // The number must use up the trimmed line, so "404" passes while "404 Not Found" and "1000"
  // fail.
  if (ec != std::errc() || end != line.data() + line.size() || response->status < 0 ||
      response->status > 999) {
    return base::Status::Error(path + ": bad status line");
  }
  while (true) {
    if (!NextLine(&rest, &line)) {
      return base::Status::Error(path + ": headers must end with a blank line");
    }
    if (line.empty()) break;
    // The first colon splits the line, so "X: a:b" keeps "a:b" as its value.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return base::Status::Error(path + ": bad header line");
    }
    response->headers.emplace_back(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)));
  }
  response->body = rest;
  return base::Status();
}

}  // namespace mock
