// An operation's outcome: success, or an error with a code that callers
// decide by and a text that is what the user sees.
#pragma once

#include <string>
#include <utility>

namespace base {

class Status {
 public:
  enum class Code {
    kOk,
    kTokenRefused,  // the gateway refused the access token (X-Ca-Error-Code A401OT)
    kUnavailable,   // no answer came (refused, reset, time limit…): sending again may succeed
    kOther,
  };

  Status() = default;  // success
  static Status Error(std::string text) { return Status(Code::kOther, std::move(text)); }
  // An error of `code` (kOk is taken as kOther: an error is never ok).
  static Status Error(Code code, std::string text) {
    return Status(code == Code::kOk ? Code::kOther : code, std::move(text));
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& text() const { return text_; }

 private:
  Status(Code code, std::string text) : code_(code), text_(std::move(text)) {}
  Code code_ = Code::kOk;
  std::string text_;
};

}  // namespace base
