// Runs the real executable: command line, environment fallbacks, vehicle file, logging, the
// error report and the exit statuses.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "compute_node_server.hpp"
#include "demo_network.hpp"
#include "net.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace {

using test_support::Environment;
using test_support::RunResult;
using namespace std::chrono_literals;

// The path comes from the TORVI_SERVER_BINARY macro, which is fixed when the tests are built.
constexpr const char* kServer = TORVI_SERVER_BINARY;

// Without a newline, find returns npos and substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Standard output without the lines that loading the graph, overlay and stations logs.
std::string without_load_lines(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    // When no newline follows, end is one past the last character, so a final line without a
    // newline is still handled whole.
    const auto end = std::min(text.find('\n', start), text.size() - 1) + 1;
    const auto line = text.substr(start, end - start);
    // Graph and spine loading lines depend on the files loaded, so they are dropped before the
    // exact comparisons.
    if (line.find("ventaro_routing::graph") == std::string::npos &&
        line.find("torvi_router::spine") == std::string::npos)
      kept += line;
    start = end;
  }
  return kept;
}

class Server : public ::testing::Test {
 protected:
  // The server's own variables unset and colour off, so that only what a test sets counts. The
  // compute node is a socket that accepts connections but never answers, so the telemetry
  // subscribers stay connecting and write nothing while a test runs.
  static Environment clean_environment() {
    // A function-local static, so one listener serves every test in the process and its port stays
    // valid for every environment built from it.
    static const test_support::LoopbackListener silent_compute_node;
    return Environment::current()
        .unset("TORVI_ROUTER_BIND")
        .set("TORVI_COMPUTE_NODE_ADDR", "http://127.0.0.1:" + std::to_string(silent_compute_node.port()))
        .unset("TORVI_LOG")
        .set("NO_COLOR", "1");
  }

  // Runs the server to its exit in the temporary folder and collects its status and both outputs.
  RunResult run(std::vector<std::string> args, Environment environment = clean_environment()) const {
    return test_support::run(kServer, {std::move(args), std::move(environment), dir.path()});
  }

  // Runs until the vehicle step has passed: an invalid listen address then ends start-up.
  RunResult run_past_vehicle(std::vector<std::string> extra = {}) const {
    // "g" and "o" are real files in the folder, so start-up reads them; the invalid bind then ends
    // it after the vehicle is loaded.
    std::vector<std::string> args{"--graph", "g", "--overlay", "o", "--bind", "not-an-address"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  // The working folder, so the default "config" folder is absent; it holds a road network
  // whose graph, overlay and stations are "g", "o" and "c".
  test_support::TempDir dir;

  // Renaming gives the files short names that the arguments use as paths relative to the working
  // folder.
  Server() {
    const auto files = test_support::write_demo_network(dir.path() / "network");
    std::filesystem::rename(files.graph, dir.path() / "g");
    std::filesystem::rename(files.overlay, dir.path() / "o");
    std::filesystem::rename(files.chargers, dir.path() / "c");
  }
};

// This line must appear in the help and inside every usage error.
constexpr const char* kUsage = "Usage: torvi-router-server [OPTIONS] --graph <GRAPH> --overlay <OVERLAY>";

TEST_F(Server, HelpGoesToStandardOutputWithStatusZero) {
  for (const char* flag : {"--help", "-h"}) {
    // The compute-node variable is set to a distinctive address so the help can be checked for
    // showing the variable's current value.
    const RunResult result =
        run({flag}, clean_environment().set("TORVI_COMPUTE_NODE_ADDR", "http://10.0.0.7:1"));
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(first_line(result.out), "torvi-router gRPC server");
    for (const char* part :
         {kUsage, "--bind <BIND> [env: TORVI_ROUTER_BIND=] [default: [::]:50052]", "--graph <GRAPH>",
          "--overlay <OVERLAY>", "--charger-json <CHARGER_JSON>",
          "--config-dir <CONFIG_DIR> [default: config]", "--vehicle <VEHICLE>",
          "--compute-node-addr <COMPUTE_NODE_ADDR> [env: TORVI_COMPUTE_NODE_ADDR=http://10.0.0.7:1] "
          "[default: http://127.0.0.1:50051]",
          "--spine-min-trip-km <SPINE_MIN_TRIP_KM> [default: 60.0]", "--no-precheck", "-h,--help"}) {
      EXPECT_NE(result.out.find(part), std::string::npos) << part << "\n" << result.out;
    }
    // One line per option in table order, help last.
    const std::string options = result.out.substr(result.out.find("Options:"));
    EXPECT_LT(options.find("--bind"), options.find("--graph"));
    EXPECT_LT(options.find("--spine-min-trip-km"), options.find("--no-precheck"));
    EXPECT_LT(options.find("--no-precheck"), options.find("-h,--help"));
  }
}

TEST_F(Server, UsageErrorsGoToStandardErrorWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* error_line;
  };
  const std::vector<std::string> required{"--graph", "g", "--overlay", "o"};
  // The required options are put first, so each case fails only on what it adds.
  auto with_required = [&](std::vector<std::string> more) {
    more.insert(more.begin(), required.begin(), required.end());
    return more;
  };
  // Repeated single-value options, empty paths, words or hex where a number is wanted, invalid
  // UTF-8 bytes and a value given to a flag are all usage errors.
  const Case cases[] = {
      {{}, "error: the following required arguments were not provided:"},
      {{"--graph", "g"}, "error: the following required arguments were not provided:"},
      {with_required({"--version"}), "error: The following argument was not expected: --version"},
      {with_required({"extra"}), "error: The following argument was not expected: extra"},
      {with_required({"--bind", "127.0.0.1:1", "--bind", "127.0.0.1:2"}), "error: --bind: "},
      {with_required({"--no-precheck", "--no-precheck"}), "error: --no-precheck: "},
      {{"--overlay", "o", "--graph"}, "error: --graph: "},
      {{"--graph", "", "--overlay", "o"}, "error: --graph: a path must not be empty"},
      {{"--graph", "g", "--overlay="}, "error: --overlay: "},
      {with_required({"--charger-json", ""}), "error: --charger-json: a path must not be empty"},
      {with_required({"--config-dir="}), "error: --config-dir: "},
      {with_required({"--spine-min-trip-km", "sixty"}), "error: --spine-min-trip-km: not a number"},
      {with_required({"--spine-min-trip-km", "0x3c"}), "error: --spine-min-trip-km: not a number"},
      {with_required({"--bind", "\xff:1"}), "error: --bind: the value is not valid UTF-8 text"},
      {with_required({"--vehicle", "caf\xe9"}), "error: --vehicle: the value is not valid UTF-8 text"},
      {with_required({"--no-precheck=true"}),
       "error: unexpected value 'true' for '--no-precheck' found; no more were expected"},
  };
  for (const auto& c : cases) {
    // Should a case pass the parse, start-up ends at the listen address instead of serving.
    const RunResult result = run(c.args, clean_environment().set("TORVI_ROUTER_BIND", "not-an-address"));
    std::string shown;
    for (const auto& arg : c.args) shown += " " + arg;
    EXPECT_EQ(result.status.code, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_TRUE(result.err.starts_with(c.error_line)) << shown << "\n" << result.err;
    // The usage line must stand on a line of its own within the error text.
    EXPECT_NE(result.err.find(std::string("\n") + kUsage + "\n"), std::string::npos) << shown;
    EXPECT_TRUE(result.err.ends_with("For more information, try '--help'.\n")) << shown;
  }
}

TEST_F(Server, MissingRequiredOptionsAreBothNamed) {
  const RunResult result = run({});
  // Both options are named, each on its own indented line, graph before overlay.
  EXPECT_NE(result.err.find("\n  --graph <GRAPH>\n  --overlay <OVERLAY>\n"), std::string::npos) << result.err;
}

TEST_F(Server, AcceptedValuesReachStartUp) {
  // Any number, an empty vehicle name and the flag are accepted; the listen address then fails.
  const RunResult result =
      run_past_vehicle({"--spine-min-trip-km", "-1.5e3", "--no-precheck", "--charger-json=c",
                        "--compute-node-addr", "", "--config-dir", "elsewhere"});
  // Status 1 rather than 2 shows that the arguments parsed and start-up failed later, at the
  // listen address.
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(result.err, "Error: invalid socket address syntax\n");
  // The empty compute-node address reaches the telemetry subscribers, which may warn before the exit.
  std::istringstream lines(without_load_lines(result.out));
  // Each remaining line, if there are any, must be the telemetry warning; no lines at all also
  // passes.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.ends_with(" WARN torvi_router::telemetry_sub: telemetry invalid URI : empty string"))
        << line;
  }
}

class ServerWithPortInUse : public Server {
 protected:
  // The listener holds the port, so the server announces the address and then fails to bind it.
  test_support::LoopbackListener listener;
  // The listener is declared first, so its port exists when the address is built.
  std::string address = "127.0.0.1:" + std::to_string(listener.port());
};

TEST_F(ServerWithPortInUse, AnnouncesThenReportsTheTransportError) {
  const RunResult result = run({"--graph", "g", "--overlay", "o", "--bind", address});
  EXPECT_EQ(result.status.code, 1);
  // The announce line is logged before the bind fails, so it is the first line left after the load
  // lines are removed.
  EXPECT_TRUE(first_line(without_load_lines(result.out))
                  .ends_with(" INFO torvi_router_server: torvi-router-server listening on " + address))
      << result.out;
  EXPECT_EQ(result.err,
            "Error: transport error\n"
            "\n"
            "Caused by:\n"
            "    0: error creating server listener: Address already in use (os error 98)\n"
            "    1: Address already in use (os error 98)\n");
}

TEST_F(ServerWithPortInUse, BindAddressFromCommandLineThenEnvironmentThenDefault) {
  const std::vector<std::string> required{"--graph", "g", "--overlay", "o"};
  const std::string announce = "listening on " + address + "\n";

  // With no --bind given, the environment alone sets the address.
  const RunResult from_env = run(required, clean_environment().set("TORVI_ROUTER_BIND", address));
  EXPECT_NE(from_env.out.find(announce), std::string::npos) << from_env.out;

  std::vector<std::string> with_bind = required;
  with_bind.insert(with_bind.end(), {"--bind", address});
  // The command line wins over a conflicting environment value.
  const RunResult command_line_wins = run(with_bind, clean_environment().set("TORVI_ROUTER_BIND", "[::1]:1"));
  EXPECT_NE(command_line_wins.out.find(announce), std::string::npos) << command_line_wins.out;

  // Set but empty is a value: the listen address is empty, which is no socket address.
  const RunResult empty = run(required, clean_environment().set("TORVI_ROUTER_BIND", ""));
  EXPECT_EQ(empty.status.code, 1);
  // Nothing is logged, not even the announce line, because the empty address fails before it.
  EXPECT_EQ(without_load_lines(empty.out), "");
  EXPECT_EQ(empty.err, "Error: invalid socket address syntax\n");
}

TEST_F(ServerWithPortInUse, LogFilterAndColourFromTheEnvironment) {
  struct Case {
    const char* torvi_log;          // null: unset
    const char* no_color;           // null: unset
    const char* expected_line_end;  // empty: no announce line
  };
  const std::string announce = "torvi-router-server listening on " + address;
  const std::string plain = " INFO torvi_router_server: " + announce;
  const std::string coloured =
      "\x1b[32m INFO\x1b[0m \x1b[2mtorvi_router_server\x1b[0m\x1b[2m:\x1b[0m " + announce;
  // Any non-empty NO_COLOR turns colour off, while unset or empty leaves it on. An invalid
  // TORVI_LOG falls back to info, while "warn" or an empty filter hides the INFO announce line.
  for (const Case& c : {
           Case{nullptr, "1", plain.c_str()}, Case{nullptr, nullptr, coloured.c_str()},
           Case{nullptr, "", coloured.c_str()}, Case{"torvi_router_server=info,warn", "1", plain.c_str()},
           Case{"not a directive!", "1", plain.c_str()},  // falls back to info
           Case{"warn", "1", ""}, Case{"", "1", ""},      // no directives: INFO does not pass
       }) {
    // NO_COLOR is removed first, so the cases that leave it unset really run without it.
    Environment environment = clean_environment().unset("NO_COLOR");
    if (c.torvi_log) environment.set("TORVI_LOG", c.torvi_log);
    if (c.no_color) environment.set("NO_COLOR", c.no_color);
    const RunResult result = run({"--graph", "g", "--overlay", "o", "--bind", address}, environment);
    const std::string label = std::string("TORVI_LOG=") + (c.torvi_log ? c.torvi_log : "(unset)") +
                              " NO_COLOR=" + (c.no_color ? c.no_color : "(unset)");
    EXPECT_EQ(result.status.code, 1) << label;
    // An empty expected ending means the INFO announce line must be filtered out entirely.
    if (*c.expected_line_end == '\0') {
      EXPECT_EQ(result.out.find("listening"), std::string::npos) << label << "\n" << result.out;
    } else {
      // Only the first line left after the load lines are removed is checked.
      EXPECT_TRUE(first_line(without_load_lines(result.out) + "\n").ends_with(c.expected_line_end))
          << label << "\n"
          << result.out;
    }
  }
}

TEST_F(ServerWithPortInUse, ALogLineThatCannotBeWrittenIsReportedAndStartUpCarriesOn) {
  test_support::ProcessOptions options{
      {"--graph", "g", "--overlay", "o", "--bind", address}, clean_environment(), dir.path()};
  // The child's standard output is a broken pipe, so every log write fails.
  options.broken_stdout = true;
  const RunResult result = test_support::run(kServer, std::move(options));
  // Not ended by the broken pipe: start-up went on to the bind.
  EXPECT_EQ(result.status.signal, 0);
  EXPECT_EQ(result.status.code, 1);
  EXPECT_NE(result.err.find("failed writing a log line to standard output"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Error: transport error\n"), std::string::npos) << result.err;
}

TEST_F(Server, ServesUntilKilled) {
  const unsigned short port = test_support::unused_loopback_port();
  test_support::Process server(
      kServer, {{"--graph", "g", "--overlay", "o", "--bind", "127.0.0.1:" + std::to_string(port)},
                clean_environment(),
                dir.path()});
  EXPECT_TRUE(test_support::wait_until_listening(port, 10s));
  // No exit within 200 ms shows the server keeps serving once it is listening.
  EXPECT_FALSE(server.wait(200ms).has_value());
  // SIGTERM ends the server by that signal, not with an exit status.
  EXPECT_EQ(server.kill(SIGTERM).signal, SIGTERM);
}

TEST_F(Server, FollowsTheComputeNodeStreams) {
  const unsigned short port = test_support::unused_loopback_port();
  test_support::ComputeNodeServer node;
  test_support::Process server(
      kServer, {{"--graph", "g", "--overlay", "o", "--bind", "127.0.0.1:" + std::to_string(port),
                 "--compute-node-addr", node.address()},
                clean_environment(),
                dir.path()});
  // Both subscriptions log a connection to the test node's own address; each wait allows 10 s.
  EXPECT_TRUE(server.wait_for_out("GPS stream connected to " + node.address(), 10s)) << server.out();
  EXPECT_TRUE(server.wait_for_out("Vehicle telemetry stream connected to " + node.address(), 10s));
  EXPECT_TRUE(server.wait_for_out("torvi-router-server listening on", 10s)) << server.out();
  EXPECT_EQ(server.kill(SIGTERM).signal, SIGTERM);
}

TEST_F(Server, VehicleFileRules) {
  struct Case {
    const char* description;
    // Receives the "config" folder under the working folder, which is the default configuration
    // folder run_past_vehicle relies on.
    std::function<void(const std::filesystem::path& config)> prepare;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string passed = "Error: invalid socket address syntax\n";
  // A missing folder, a missing default file or a dangling link falls back to defaults, but a
  // named vehicle never does. A file that is a folder, holds two documents, repeats a key or has
  // an out-of-range or NaN value ends start-up with that reason.
  const Case cases[] = {
      {"no configuration folder: defaults", [](auto&) {}, {}, passed},
      {"no default file: defaults",
       [](auto& config) { std::filesystem::create_directories(config / "vehicles"); },
       {},
       passed},
      {"default file a dangling link: defaults",
       [](auto& config) {
         std::filesystem::create_directories(config / "vehicles");
         // The link points at a path that is never created, so it dangles.
         std::filesystem::create_directory_symlink(config / "gone", config / "vehicles" / "ventaro.yaml");
       },
       {},
       passed},
      {"default file present and valid",
       [&](auto&) { dir.write("config/vehicles/ventaro.yaml", "vehicle_mass_kg: 1800\n"); },
       {},
       passed},
      {"default file a folder",
       [](auto& config) { std::filesystem::create_directories(config / "vehicles" / "ventaro.yaml"); },
       {},
       "Error: read vehicle YAML config/vehicles/ventaro.yaml\n\nCaused by:\n    Is a directory (os error "
       "21)\n"},
      {"default file with two documents",
       [&](auto&) { dir.write("config/vehicles/ventaro.yaml", "a: 1\n---\na: 2\n"); },
       {},
       "Error: parse vehicle YAML config/vehicles/ventaro.yaml\n\nCaused by:\n    deserializing from YAML "
       "containing "
       "more than one document is not supported\n"},
      {"named vehicle missing: no fallback",
       [&](auto&) { dir.write("config/vehicles/ventaro.yaml", ""); },
       {"--vehicle", "nope"},
       "Error: read vehicle YAML config/vehicles/nope.yaml\n\nCaused by:\n    No such file or directory (os "
       "error 2)\n"},
      {"named vehicle with a duplicate key",
       [&](auto&) { dir.write("config/vehicles/ev.yaml", "name: a\nname: b\n"); },
       {"--vehicle", "ev"},
       "Error: parse vehicle YAML config/vehicles/ev.yaml\n\nCaused by:\n    duplicate field `name`\n"},
      {"named vehicle without battery capacity",
       [&](auto&) { dir.write("config/vehicles/ev.yaml", "battery_capacity_kwh: 0\n"); },
       {"--vehicle", "ev"},
       "Error: parse vehicle YAML config/vehicles/ev.yaml\n\nCaused by:\n    battery_capacity_kwh must be a "
       "finite number above 0, got 0\n"},
      {"named vehicle charged beyond full",
       [&](auto&) { dir.write("config/vehicles/ev.yaml", "charge_target_pct: 1.5\n"); },
       {"--vehicle", "ev"},
       "Error: parse vehicle YAML config/vehicles/ev.yaml\n\nCaused by:\n    charge_target_pct must be a "
       "number above 0 and at most 1, got 1.5\n"},
      {"default file with a charging power that is not a number",
       [&](auto&) { dir.write("config/vehicles/ventaro.yaml", "max_charge_power_kw: .nan\n"); },
       {},
       "Error: parse vehicle YAML config/vehicles/ventaro.yaml\n\nCaused by:\n    max_charge_power_kw must "
       "be a finite number above 0, got nan\n"},
      {"empty vehicle name reads .yaml",
       [&](auto&) { dir.write("config/vehicles/.yaml", "# empty\n"); },
       {"--vehicle="},
       passed},
  };
  for (const auto& c : cases) {
    // Each case starts with no config folder, so earlier cases leave nothing behind.
    std::filesystem::remove_all(dir.path() / "config");
    c.prepare(dir.path() / "config");
    const RunResult result = run_past_vehicle(c.args);
    EXPECT_EQ(result.status.code, 1) << c.description;
    // A match with passed means start-up got past the vehicle and failed only at the invalid bind.
    EXPECT_EQ(result.err, c.err) << c.description;
    EXPECT_EQ(without_load_lines(result.out), "") << c.description;  // nothing is logged about it
  }
}

}  // namespace
