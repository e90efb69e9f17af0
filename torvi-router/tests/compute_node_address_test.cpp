#include "torvi_router/compute_node_address.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ventaro_routing/error.hpp"

namespace torvi_router {
namespace {

struct AddressCase {
  const char* address;
  // The gRPC target, "-" when the address parses but cannot be connected, or "!" + the fault.
  const char* expected;
};

// gtest calls this to name a failing case by its quoted address rather than by the struct's raw
// bytes.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.address << '"'; }

class ComputeNodeAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ComputeNodeAddress, ParsesAndTranslates) {
  const AddressCase& c = GetParam();
  std::string outcome;
  try {
    // value_or("-") turns an empty optional from grpc_target into the table's "-" marker.
    outcome = grpc_target(parse_compute_node_address(c.address)).value_or("-");
  } catch (const ventaro_routing::Error& error) {
    // Only ventaro_routing::Error is caught here; any other exception fails the test outright.
    outcome = "!" + error.to_string();
  }
  EXPECT_EQ(outcome, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ComputeNodeAddress,
    ::testing::Values(
        AddressCase{"http://127.0.0.1:50051", "dns:///127.0.0.1:50051"},
        AddressCase{"http://localhost:50051/", "dns:///localhost:50051"},
        AddressCase{"HTTP://[::1]:50051", "dns:///[::1]:50051"},
        AddressCase{"http://compute-node", "dns:///compute-node:80"},
        AddressCase{"http://[::1]", "dns:///[::1]:80"}, AddressCase{"http://user@node:7", "dns:///node:7"},
        AddressCase{"127.0.0.1:50051", "-"}, AddressCase{"localhost:50051", "-"},
        AddressCase{"/just/a/path", "-"}, AddressCase{"https://node:443", "-"},
        AddressCase{"unix://tmp/socket", "-"}, AddressCase{"", "!empty string"},
        AddressCase{"http://bad host:1", "!invalid uri character"},
        AddressCase{"http://node:1\n", "!invalid uri character"},
        AddressCase{"1http://node:1", "!invalid scheme"}, AddressCase{"http://", "!invalid authority"},
        AddressCase{"http://[::1:50051", "!invalid authority"},
        AddressCase{"http://node:port", "!invalid port"}, AddressCase{"http://node:70000", "!invalid port"}));

}  // namespace
}  // namespace torvi_router
