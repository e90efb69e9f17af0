#include "spine_overlay/path.hpp"

#include <absl/container/flat_hash_map.h>

#include <utility>

namespace spine_overlay::stitch {
namespace {

constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

}  // namespace

// The rule is "cut the first loop found by a scan from the front, then scan again from the
// front". Everything before a cut point was scanned without a cut, so the rescan would
// reach the cut point with the same last-seen positions as the kept prefix; the loop is
// therefore cut by popping the kept prefix back and restoring the positions the popped
// nodes overwrote, which gives the same result in linear time.
std::size_t remove_path_loops(std::vector<std::uint32_t>& path) {
  if (path.size() <= 3) return 0;
  std::vector<std::uint32_t> kept;
  std::vector<std::size_t> previous_sighting;  // per kept position: the node's earlier last-seen position
  kept.reserve(path.size());
  previous_sighting.reserve(path.size());
  absl::flat_hash_map<std::uint32_t, std::size_t> last_seen;
  last_seen.reserve(path.size());

  for (const std::uint32_t node : path) {
    const std::size_t position = kept.size();
    const auto seen = last_seen.find(node);
    const std::size_t earlier = seen == last_seen.end() ? kNoPosition : seen->second;
    if (earlier != kNoPosition && position - earlier >= 3) {
      while (kept.size() > earlier + 1) {
        const std::uint32_t popped = kept.back();
        const std::size_t restored = previous_sighting.back();
        if (restored == kNoPosition) {
          last_seen.erase(popped);
        } else {
          last_seen[popped] = restored;
        }
        kept.pop_back();
        previous_sighting.pop_back();
      }
      continue;
    }
    kept.push_back(node);
    previous_sighting.push_back(earlier);
    last_seen[node] = position;
  }
  const std::size_t removed = path.size() - kept.size();
  path = std::move(kept);
  return removed;
}

}  // namespace spine_overlay::stitch
