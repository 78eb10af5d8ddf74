#include "request_log.h"

#include "json_text.h"

namespace mock {

RequestLog::Serving::~Serving() {
  std::lock_guard lock(log_->mutex_);
  --log_->serving_;
}

RequestLog::~RequestLog() {
  if (file_ != nullptr) std::fclose(file_);
}

base::Status RequestLog::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "ab");
  if (file_ == nullptr) return base::Status::Error("cannot open log " + path);
  return base::Status();
}

RequestLog::Serving RequestLog::Serve(const httplib::Request& request) {
  std::string line;
  if (file_ != nullptr) {
    std::string_view target = request.target;
    size_t mark = target.find('?');
    std::string_view path = target.substr(0, mark);
    std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);

    line = "{\"method\":";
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
  }

  std::lock_guard lock(mutex_);
  if (file_ != nullptr) {
    line.append(",\"serving\":" + std::to_string(serving_) +
                ",\"client_port\":" + std::to_string(request.remote_port) + "}\n");
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  ++serving_;
  return Serving(this);
}

}  // namespace mock
