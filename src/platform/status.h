// An operation's outcome: success, or an error whose text is what the user sees.
#pragma once

#include <string>
#include <utility>

namespace base {

class Status {
 public:
  Status() = default;  // success
  static Status Error(std::string text) { return Status(std::move(text)); }

  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }

 private:
  explicit Status(std::string text) : failed_(true), text_(std::move(text)) {}
  bool failed_ = false;
  std::string text_;
};

}  // namespace base
