#pragma once

// Names for the threads the service starts per session and per stream, so that ps, top,
// debuggers and /proc tell them apart from gRPC's own threads, whose names they would inherit.

namespace torvi_router {

inline constexpr const char* nav_session_thread_name = "nav-session";
inline constexpr const char* navigation_stream_thread_name = "nav-stream";

// Names the calling thread; the system keeps at most 15 characters.
void name_this_thread(const char* name);

}  // namespace torvi_router
