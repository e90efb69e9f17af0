/*
 * Turns the server's command line into `Args` with CLI11, working around several CLI11 behaviours
 * along the way. The raw arguments are first scanned for a value given to `--no-precheck`, then
 * rewritten so that "--name=" means an empty value, and only then parsed. Options write into local
 * strings, and optional fields of `Args` are set only when their option was given. After parsing,
 * both required options are checked together, environment variables set to the empty string are
 * honoured, and the spine distance becomes a number. Help goes to standard output with status 0;
 * every usage error goes to standard error with status 2.
 */
#include "args.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "ventaro_routing/utf8.hpp"

namespace torvi_router_server {
namespace {

// Read by CLI11 for `--bind` and `--compute-node-addr` when the option is absent from the command
// line.
constexpr const char* kBindEnv = "TORVI_ROUTER_BIND";
constexpr const char* kComputeNodeEnv = "TORVI_COMPUTE_NODE_ADDR";
constexpr const char* kDefaultBind = "[::]:50052";
constexpr const char* kDefaultComputeNode = "http://127.0.0.1:50051";
constexpr const char* kDefaultConfigDir = "config";
// Kept as text because it appears in the help and is parsed by `parse_decimal` when the option is
// absent.
constexpr const char* kDefaultSpineMinTripKm = "60.0";

// The usage line names the program by its file name and lists the required options.
class HelpFormatter final : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string program) : program_(std::move(program)) {}

  // Replaces CLI11's generated usage; the app and name arguments are ignored.
  std::string make_usage(const CLI::App*, std::string) const override { return usage_line() + "\n"; }

  [[nodiscard]] std::string usage_line() const {
    return "Usage: " + program_ + " [OPTIONS] --graph <GRAPH> --overlay <OVERLAY>";
  }

 private:
  std::string program_;
};

// The help text after an option's name: its value name, then its environment variable with
// the current value and its default, where they exist.
std::string option_text(std::string_view value_name, const char* env_name = nullptr,
                        const char* fallback = nullptr) {
  // For example, `option_text("BIND", kBindEnv, kDefaultBind)` with the variable unset gives
  // "<BIND> [env: TORVI_ROUTER_BIND=] [default: [::]:50052]". The variable's value is read when
  // the option is declared.
  std::string text = value_name.empty() ? "" : "<" + std::string(value_name) + ">";
  if (env_name != nullptr) {
    const char* current = std::getenv(env_name);
    text += std::string(" [env: ") + env_name + "=" + (current ? current : "") + "]";
  }
  if (fallback != nullptr) text += std::string(" [default: ") + fallback + "]";
  return text;
}

// Built once as a function-local static and shared. An empty string from the lambda means the
// value passes; any other string is the error shown.
const CLI::Validator& valid_text() {
  static const CLI::Validator validator(
      [](const std::string& value) {
        return ventaro_routing::is_valid_utf8(value) ? std::string()
                                                     : std::string("the value is not valid UTF-8 text");
      },
      "", "UTF8");
  return validator;
}

const CLI::Validator& non_empty_path() {
  static const CLI::Validator validator(
      [](const std::string& value) {
        return value.empty() ? std::string("a path must not be empty") : std::string();
      },
      "", "NONEMPTY");
  return validator;
}

// A decimal number such as "60", "-1.5", ".5" or "2e3" (also inf and nan).
std::optional<double> parse_decimal(const std::string& text) {
  // Only the copy used for the hexadecimal test drops the sign; `strtod` still sees the sign. So
  // "-0x1" is refused just like "0x1".
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  const bool hexadecimal = digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  // `strtod` would accept hexadecimal and skip leading white space, so both are refused before it
  // runs.
  if (text.empty() || hexadecimal || std::isspace(static_cast<unsigned char>(text.front())))
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "60km" or "60 " is not a number.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

const CLI::Validator& decimal_number() {
  static const CLI::Validator validator(
      [](const std::string& value) {
        return parse_decimal(value) ? std::string() : std::string("not a number");
      },
      "", "NUMBER");
  return validator;
}

// CLI11 lets a flag take "=value" even with flag overrides disabled; the flag takes none.
std::optional<std::string> flag_given_a_value(int argc, const char* const* argv, std::string_view flag) {
  // Scanning stops at "--", since what follows is not an option. "--no-precheck=yes" returns
  // "yes", while "--no-prechecks=1" returns nothing because the character after the flag name is
  // not '='.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=') {
      return std::string(arg.substr(flag.size() + 1));
    }
  }
  return std::nullopt;
}

// CLI11 refuses "--name=" where "--name ''" gives the empty value; both mean the same here.
std::vector<std::string> split_empty_values(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Because the vector is built back to front, pushing the empty value before the name places it
  // right after the name in reading order.
  for (int i = argc - 1; i > 0; --i) {  // CLI11 takes the arguments in reverse order
    const std::string_view arg = argv[i];
    // Only an option with at least one name character and a single '=' that ends it qualifies.
    // "--vehicle=" becomes "--vehicle" followed by "", while "--=" and "--a=b=" pass through
    // unchanged.
    if (arg.starts_with("--") && arg.size() > 3 && arg.ends_with('=') && arg.find('=') == arg.size() - 1) {
      args.emplace_back();
      args.emplace_back(arg.substr(0, arg.size() - 1));
    } else {
      args.emplace_back(arg);
    }
  }
  return args;
}

// CLI11 takes a variable that is set but empty for unset; here it is a value like any other.
void apply_empty_env(const CLI::Option* option, const char* env_name, std::string& field) {
  const char* value = std::getenv(env_name);
  // Applies only when the option was absent from the command line and the variable is set but
  // empty. For example, TORVI_ROUTER_BIND= without `--bind` gives an empty `bind` rather than
  // "[::]:50052".
  if (option->count() == 0 && value != nullptr && *value == '\0') field.clear();
}

int usage_error(const HelpFormatter& formatter, const std::string& message) {
  // Prints the message, the usage line and a hint, and returns 2 for `parse_args` to hand back as
  // the exit status.
  std::cerr << "error: " << message << "\n\n"
            << formatter.usage_line() << "\n\nFor more information, try '--help'.\n";
  return 2;
}

}  // namespace

std::variant<Args, int> parse_args(int argc, const char* const* argv) {
  // A path such as "/usr/bin/x" shows as "x"; with no `argv[0]` at all a fixed name is used.
  const std::string program =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string("torvi-router-server");
  auto formatter = std::make_shared<HelpFormatter>(program);

  CLI::App app("torvi-router gRPC server", "torvi-router");
  app.formatter(formatter);
  app.set_help_flag();  // added again after the options, so that its line comes last
  // With this policy, giving any option twice is a usage error instead of one value silently
  // winning.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  Args args;
  args.bind = kDefaultBind;
  args.config_dir = kDefaultConfigDir;
  args.compute_node_addr = kDefaultComputeNode;
  // Optional options write here, and their values reach `args` only after parsing and only when
  // the option's count is non-zero.
  std::string graph, overlay, charger_json, config_dir = kDefaultConfigDir, vehicle, spine_min_trip_km;

  auto* bind = app.add_option("--bind", args.bind)
                   ->envname(kBindEnv)
                   ->check(valid_text())
                   ->option_text(option_text("BIND", kBindEnv, kDefaultBind));
  auto* graph_option =
      app.add_option("--graph", graph)->check(non_empty_path())->option_text(option_text("GRAPH"));
  auto* overlay_option =
      app.add_option("--overlay", overlay)->check(non_empty_path())->option_text(option_text("OVERLAY"));
  auto* charger = app.add_option("--charger-json", charger_json)
                      ->check(non_empty_path())
                      ->option_text(option_text("CHARGER_JSON"));
  app.add_option("--config-dir", config_dir)
      ->check(non_empty_path())
      ->option_text(option_text("CONFIG_DIR", nullptr, kDefaultConfigDir));
  auto* vehicle_option =
      app.add_option("--vehicle", vehicle)->check(valid_text())->option_text(option_text("VEHICLE"));
  auto* compute_node =
      app.add_option("--compute-node-addr", args.compute_node_addr)
          ->envname(kComputeNodeEnv)
          ->check(valid_text())
          ->option_text(option_text("COMPUTE_NODE_ADDR", kComputeNodeEnv, kDefaultComputeNode));
  auto* min_trip = app.add_option("--spine-min-trip-km", spine_min_trip_km)
                       ->check(valid_text() & decimal_number())
                       ->option_text(option_text("SPINE_MIN_TRIP_KM", nullptr, kDefaultSpineMinTripKm));
  // `disable_flag_override` still lets "--no-precheck=value" through, which is why the arguments
  // are scanned for it before parsing.
  app.add_flag("--no-precheck", args.no_precheck)
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->option_text("");
  app.set_help_flag("-h,--help", "Print help");

  try {
    // Reported as a usage error before parsing, so that the value is never accepted.
    if (const auto value = flag_given_a_value(argc, argv, "--no-precheck")) {
      return usage_error(
          *formatter, "unexpected value '" + *value + "' for '--no-precheck' found; no more were expected");
    }
    // The rewritten list is parsed, so "--name=" reaches CLI11 as the name followed by an empty
    // value.
    app.parse(split_empty_values(argc, argv));
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::ParseError& error) {
    return usage_error(*formatter, error.what());
  }
  // Checked here rather than by CLI11, which names only the first one missing.
  std::string missing;
  for (const auto* option : {graph_option, overlay_option}) {
    // Every missing option is listed, each on its own line with its value name, rather than only
    // the first.
    if (option->count() == 0) missing += "\n  " + option->get_name() + " " + option->get_option_text();
  }
  if (!missing.empty())
    return usage_error(*formatter, "the following required arguments were not provided:" + missing);

  // Must follow the parse, since `count()` tells only then whether the option came from the
  // command line.
  apply_empty_env(bind, kBindEnv, args.bind);
  apply_empty_env(compute_node, kComputeNodeEnv, args.compute_node_addr);
  args.graph = graph;
  args.overlay = overlay;
  if (charger->count() > 0) args.charger_json = charger_json;
  args.config_dir = config_dir;
  if (vehicle_option->count() > 0) args.vehicle = vehicle;
  // The dereference holds because a given value has passed `decimal_number` and the default text
  // is itself a decimal.
  args.spine_min_trip_km = *parse_decimal(min_trip->count() > 0 ? spine_min_trip_km : kDefaultSpineMinTripKm);
  return args;
}

}  // namespace torvi_router_server
