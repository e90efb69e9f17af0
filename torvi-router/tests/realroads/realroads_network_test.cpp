#include "realroads_network.hpp"

#include <gtest/gtest.h>

// The kit's files are read by the server's own readers: its graph, its overlay checked against
// the graph, and both station files.
TEST(RealRoadsNetwork, OpensWithBothStationFilesAndHasItsTrips) {
  REALROADS_DIR_OR_SKIP(dir);
  const auto ordinary = realroads::load_context(dir, false);
  const auto dense = realroads::load_context(dir, true);
  EXPECT_GT(ordinary->graph.node_count(), 100000u);
  EXPECT_GT(dense->chargers.size(), ordinary->chargers.size() + 4000);
  EXPECT_EQ(realroads::trips(dir).size(), 30u);
}
