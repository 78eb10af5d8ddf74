/*
 * Ties named options to variables the caller owns and fills those variables from an argument list.
 * Bool and String append to one list, which Parse searches for each option and OptionList sorts
 * into help text. The list holds raw pointers, so the targets must outlive parsing. Registration
 * has to come before Parse, since a name not yet listed counts as undefined.
 */
#include "platform/flags.h"

#include <algorithm>

#include "platform/quote.h"

namespace flags {

namespace {

// `*out` changes only when a spelling matches; "yes" or an empty value returns false and leaves it
// alone.
bool ParseBool(std::string_view s, bool* out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return *out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return *out = false, true;
  }
  return false;
}

}  // namespace

void FlagSet::Bool(std::string name, bool* target, std::string help) {
  flags_.push_back({std::move(name), std::move(help), target, nullptr});
}

void FlagSet::String(std::string name, std::string* target, std::string help) {
  flags_.push_back({std::move(name), std::move(help), nullptr, target});
}

FlagSet::Flag* FlagSet::Find(std::string_view name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Values are stored as they are met, so an error or a help request leaves earlier ones set, and a
// repeated option keeps its last value.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      *error = "bad flag syntax: " + arg;
      return Outcome::kError;
    }
    std::string_view value;
    bool has_value = false;
    // Only the first "=" splits: "-a=b=c" gives the name "a" and the value "b=c".
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    Flag* flag = Find(name);
    if (flag == nullptr) {
      // Reached only when Find fails, so a registered "h" or "help" takes precedence.
      if (name == "h" || name == "help") return Outcome::kHelp;
      *error = "flag provided but not defined: -" + std::string(name);
      return Outcome::kError;
    }
    if (flag->bool_target != nullptr) {
      // A switch never takes the next argument: after a switch "-v", a separate "false" is no
      // option and ends parsing.
      if (!has_value) {
        *flag->bool_target = true;
      } else if (!ParseBool(value, flag->bool_target)) {
        *error = "invalid boolean value " + console::Quote(value) + " for -" + std::string(name) +
                 ": parse error";
        return Outcome::kError;
      }
      continue;
    }
    if (!has_value) {
      if (i + 1 == args.size()) {
        *error = "flag needs an argument: -" + std::string(name);
        return Outcome::kError;
      }
      value = args[++i];
    }
    *flag->string_target = std::string(value);
  }
  return Outcome::kParsed;
}

std::string FlagSet::Usage() const { return "Usage of " + program_ + ":\n" + OptionList(); }

std::string FlagSet::OptionList() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : sorted) {
    // A one-letter name makes this 4 bytes, as in "  -v"; adding " string" goes past that.
    std::string line = "  -" + f->name;
    if (f->string_target != nullptr) line += " string";
    // A one-letter option without a kind word keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    out += line + f->help + "\n";
  }
  return out;
}

}  // namespace flags
