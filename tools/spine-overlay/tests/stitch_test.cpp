#include "spine_overlay/stitch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace spine_overlay::stitch {
namespace {

using Path = std::vector<std::uint32_t>;

TEST(Junction, JoinsAtASharedEndOrAppendsWhole) {
  struct Case {
    Path head, tail, expected;
  };
  for (const Case& c :
       {Case{{1, 2, 3}, {3, 4}, {1, 2, 3, 4}}, Case{{1, 2, 3}, {5, 6}, {1, 2, 3, 5, 6}},
        Case{{}, {5, 6}, {5, 6}}, Case{{1, 2}, {}, {1, 2}}, Case{{1, 2, 1}, {1, 2}, {1, 2, 1, 2}}}) {
    Path joined = c.head;
    concat_indices(joined, c.tail);
    EXPECT_EQ(joined, c.expected);
  }
  std::vector<std::int64_t> osm{10, 20};
  concat_osm(osm, std::vector<std::int64_t>{20, 30});
  EXPECT_EQ(osm, (std::vector<std::int64_t>{10, 20, 30}));
}

TEST(LoopRemoval, CutsLoopsOfThreeOrMoreSteps) {
  struct Case {
    Path path, expected;
  };
  for (const Case& c :
       {Case{{1, 2, 3, 1, 5}, {1, 5}}, Case{{1, 2, 1, 3}, {1, 2, 1, 3}}, Case{{7, 7, 8, 9}, {7, 7, 8, 9}},
        Case{{1, 2, 1}, {1, 2, 1}}, Case{{4, 4, 4}, {4, 4, 4}}, Case{{1, 2, 3, 4, 2, 5, 6, 7, 5}, {1, 2, 5}},
        Case{{}, {}}}) {
    Path path = c.path;
    EXPECT_EQ(remove_path_loops(path), c.path.size() - c.expected.size());
    EXPECT_EQ(path, c.expected);
  }
}

// The rule as stated: scan from the front, cut the first loop, start again from the front.
Path remove_loops_by_rescanning(Path path) {
  if (path.size() <= 3) return path;
  for (bool cut = true; cut;) {
    cut = false;
    std::map<std::uint32_t, std::size_t> last_seen;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const auto seen = last_seen.find(path[i]);
      if (seen != last_seen.end() && i - seen->second >= 3) {
        path.erase(path.begin() + static_cast<std::ptrdiff_t>(seen->second) + 1,
                   path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        cut = true;
        break;
      }
      last_seen[path[i]] = i;
    }
  }
  return path;
}

TEST(LoopRemoval, MatchesRescanningFromTheFrontOnRandomPaths) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::uniform_int_distribution<std::uint32_t> node(0, 1 + round % 9);
    Path path(4 + round % 23);
    for (auto& n : path) n = node(random);
    Path fast = path;
    remove_path_loops(fast);
    ASSERT_EQ(fast, remove_loops_by_rescanning(path)) << "round " << round;
  }
}

}  // namespace
}  // namespace spine_overlay::stitch
