/*
 * Turns each request into one line of JSON in a file opened for appending. The line is built in a
 * local string before the mutex is taken, so the lock covers just the write and flush, and
 * concurrent calls cannot mix their lines. Open has to finish before other threads call Append,
 * which tests the file pointer without the lock.
 */
#include "request_log.h"

#include "json_text.h"

namespace mock {

RequestLog::~RequestLog() {
  if (file_ != nullptr) std::fclose(file_);
}

base::Status RequestLog::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "ab");
  if (file_ == nullptr) return base::Status::Error("cannot open log " + path);
  return base::Status();
}

void RequestLog::Append(const httplib::Request& request) {
  if (file_ == nullptr) return;
  std::string_view target = request.target;
  // "/a?b=1" gives "/a" and "b=1"; without a "?" the whole target is the path.
  size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);

  std::string line = "{\"method\":";
  AppendJsonString(request.method, &line);
  line.append(",\"path\":");
  AppendJsonString(path, &line);
  line.append(",\"query\":");
  AppendJsonString(query, &line);
  line.append(",\"authorization\":");
  AppendJsonString(request.get_header_value("Authorization"), &line);
  line.append(",\"content_type\":");
  AppendJsonString(request.get_header_value("Content-Type"), &line);
  line.append(",\"body\":");
  AppendJsonString(request.body, &line);
  line.append("}\n");

  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace mock
