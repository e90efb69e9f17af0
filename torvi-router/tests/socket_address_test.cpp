/*
 * Checks the socket-address parser against two tables. Accepted texts must print back in canonical
 * form: IPv6 is lowercased, runs of zeros are compressed, and brackets are kept. Refused texts
 * must throw the library error that carries the one generic syntax message.
 */
#include "socket_address.hpp"

#include <gtest/gtest.h>

#include "ventaro_routing/error.hpp"

namespace torvi_router_server {
namespace {

TEST(SocketAddress, AcceptedFormsInCanonicalText) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // Each case pairs an input with its expected to_string text. For example, the fully written
  // [0:0:0:0:0:0:0:1]:80 compresses to [::1]:80, and [FE80::A]:1 is lowercased.
  for (const Case& c : {
           Case{"[::]:50052", "[::]:50052"},
           Case{"127.0.0.1:0", "127.0.0.1:0"},
           Case{"0.0.0.0:65535", "0.0.0.0:65535"},
           Case{"[::1]:8080", "[::1]:8080"},
           Case{"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
           Case{"[FE80::A]:1", "[fe80::a]:1"},
           Case{"[::ffff:10.0.0.1]:9", "[::ffff:10.0.0.1]:9"},
       }) {
    EXPECT_EQ(parse_socket_address(c.text).to_string(), c.canonical) << c.text;
  }
}

TEST(SocketAddress, RefusedForms) {
  // The inputs cover host names, missing ports or brackets, out-of-range or signed ports,
  // surrounding spaces, short or zero-padded IPv4, bracketed IPv4 and a zone suffix. Every one
  // must fail with the same message.
  for (const char* text :
       {"", "localhost:50052", "127.0.0.1", "127.0.0.1:", "[::]", "[::]:", "::1:80", "[::1]80",
        "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:+80", "127.0.0.1:80 ", " 127.0.0.1:80", "127.1:80",
        "127.0.0.01:80", "256.0.0.1:80", "[127.0.0.1]:80", "[::1%lo]:80", "127.0.0.1:123456"}) {
    try {
      (void)parse_socket_address(text);
      // Reached only when parsing returned normally. A thrown error of any other type is not
      // caught here and fails the test.
      ADD_FAILURE() << '"' << text << "\" was accepted";
    } catch (const ventaro_routing::Error& error) {
      EXPECT_EQ(error.to_string(), "invalid socket address syntax") << text;
    }
  }
}

}  // namespace
}  // namespace torvi_router_server
