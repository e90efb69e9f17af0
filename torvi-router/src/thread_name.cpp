#include "torvi_router/thread_name.hpp"

#include <pthread.h>

namespace torvi_router {

void name_this_thread(const char* name) {
  // Only a name over 15 characters can fail, and a thread without its name still works.
  (void)pthread_setname_np(pthread_self(), name);
}

}  // namespace torvi_router
