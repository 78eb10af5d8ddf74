// Any argument list (NUL-separated) through the option parser, set up as the
// tool sets it up. When it parses, the values given back as -name=value
// arguments must parse to the same values.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/flags.h"

namespace {

// The defaulted comparison takes in each member, so a new option's value is checked as soon as it
// is added here, provided Parse registers it and the rebuilt argument list carries it.
struct Values {
  bool v = false;
  std::string c, s, a, o, config;
  bool operator==(const Values&) const = default;
};

// The option set is built anew for each call and is given pointers into values, which is where the
// caller finds the results.
flags::FlagSet::Outcome Parse(const std::vector<std::string>& args, Values* values,
                              std::string* error) {
  flags::FlagSet options("gatesync");
  options.Bool("v", &values->v, "show version");
  options.String("c", &values->c, "oauth2 client_id");
  options.String("s", &values->s, "oauth2 client_secret");
  options.String("a", &values->a, "api path");
  options.String("o", &values->o, "output file");
  options.String("config", &values->config, "configuration file");
  return options.Parse(args, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args =
      fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  Values values;
  std::string error;
  const flags::FlagSet::Outcome outcome = Parse(args, &values, &error);
  if (outcome == flags::FlagSet::Outcome::kError) {
    FUZZ_CHECK(!error.empty(), "an error without a message");
    return 0;
  }
  // Values are compared only after a full parse; another outcome that is not an error ends the run
  // here.
  if (outcome != flags::FlagSet::Outcome::kParsed) return 0;
  // Joining name and value with = keeps an empty value, or one that looks like an option, with its
  // own name: a client id of -s becomes -c=-s.
  const std::vector<std::string> again_args = {
      std::string("-v=") + (values.v ? "true" : "false"), "-c=" + values.c, "-s=" + values.s,
      "-a=" + values.a, "-o=" + values.o, "--config=" + values.config};
  Values again;
  FUZZ_CHECK(Parse(again_args, &again, &error) == flags::FlagSet::Outcome::kParsed,
             "the values given back do not parse");
  FUZZ_CHECK(again == values, "the values given back parse differently");
  return 0;
}
