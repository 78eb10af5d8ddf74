// Command-line options. Written here because the accepted syntax, the
// messages and the usage layout are fixed to the byte.
//
// Syntax: -name, --name, -name=value, --name=value; a text option without "="
// takes the next argument whatever it is; parsing stops at "--" (consumed),
// at "-" and at the first argument that does not begin with "-".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace flags {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void Bool(std::string name, bool* target, std::string help);
  void String(std::string name, std::string* target, std::string help);

  enum class Outcome {
    kParsed,  // values stored
    kHelp,    // -h or -help given: show Usage(), exit 0
    kError,   // *error holds the message line: show it and Usage(), exit 2
  };
  Outcome Parse(const std::vector<std::string>& args, std::string* error);

  // "Usage of PROGRAM:\n" followed by OptionList().
  std::string Usage() const;
  // Every option in byte order of its name, with its kind word and help text.
  std::string OptionList() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    bool* bool_target = nullptr;
    std::string* string_target = nullptr;
  };
  Flag* Find(std::string_view name);

  std::string program_;
  std::vector<Flag> flags_;
};

}  // namespace flags
