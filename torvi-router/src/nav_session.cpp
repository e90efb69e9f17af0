#include "torvi_router/nav_session.hpp"

#include <utility>

namespace torvi_router {

void NavigationSessionHandle::stop() && {
  WatchSender<bool> writer = std::move(cancel_tx);
  // A task that has ended has dropped its reader: there is nobody left to tell.
  if (writer.has_receivers()) writer.send(true);
}  // the writer is released here, closing the channel

}  // namespace torvi_router
