/*
 * Builds gRPC message frames by hand and sends them over HTTP/2 with the external nghttp
 * command-line client, then reads the response back out of its verbose log. nghttp_post writes the
 * body to a temporary file and runs nghttp through popen with every argument shell-quoted. It
 * collects stdout and stderr together and deletes the file. Response headers, trailers and DATA
 * frame lengths are then pulled from the log with regular expressions, so tests see only what
 * nghttp printed.
 */
#include "grpc_wire.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>

namespace test_support {
namespace {

// Wraps text in single quotes for the shell that popen runs. Each embedded quote becomes '\''
// (close, escaped quote, reopen), so a header such as "x: it's" still reaches nghttp as one
// argument.
std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// mkstemp replaces the trailing XXXXXX in place, hence path.data(). The descriptor is closed and
// the file reopened in binary mode, so bytes such as a frame's zero flag are written unchanged.
// The caller must remove the file.
std::string temporary_body_file(std::string_view body) {
  std::string path = testing::TempDir() + "nghttp_body_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  std::ofstream(path, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
  return path;
}

}  // namespace

// Example: message "abc" uncompressed gives bytes 00 00 00 00 03 'a' 'b' 'c'. The length goes most
// significant byte first, with shifts 24, 16, 8 and 0.
std::string grpc_frame(std::string_view message, bool compressed_flag) {
  std::string frame(5, '\0');
  frame[0] = compressed_flag ? 1 : 0;
  const auto length = static_cast<std::uint32_t>(message.size());
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>((length >> (8 * (3 - i))) & 0xff);
  frame.append(message);
  return frame;
}

RawReply nghttp_post(int port, std::string_view path, std::string_view body,
                     const std::vector<std::string>& extra_headers) {
  const std::string body_file = temporary_body_file(body);
  std::string command = "nghttp -v -n -t 10 -H 'content-type: application/grpc' -H 'te: trailers'";
  for (const std::string& header : extra_headers) command += " -H " + shell_quote(header);
  command += " -d " + shell_quote(body_file) + " " +
             shell_quote("http://127.0.0.1:" + std::to_string(port) + std::string(path)) + " 2>&1";

  RawReply reply;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run nghttp");
  std::array<char, 4096> chunk{};
  std::size_t got = 0;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) reply.log.append(chunk.data(), got);
  // pclose returns a wait status. A client ended by a signal yields exit_status -1 instead of an
  // exit code.
  const int status = pclose(pipe);
  reply.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The body file is removed only after nghttp has exited, because nghttp reads it by path.
  std::remove(body_file.c_str());

  // Headers and trailers of the response stream (client streams are odd and start at 13).
  static const std::regex header_line(R"(recv \(stream_id=\d+\) ([^:\s][^:]*|:status): ([^\n]*))");
  // A name may match more than once. Later matches overwrite earlier ones, so a name sent in both
  // headers and trailers keeps the trailer's value. Apart from :status, names starting with a
  // colon are not captured.
  for (auto it = std::sregex_iterator(reply.log.begin(), reply.log.end(), header_line);
       it != std::sregex_iterator(); ++it) {
    reply.headers[(*it)[1]] = (*it)[2];
  }
  static const std::regex data_frame(R"(recv DATA frame <length=(\d+))");
  for (auto it = std::sregex_iterator(reply.log.begin(), reply.log.end(), data_frame);
       it != std::sregex_iterator(); ++it) {
    // Only the number after length= is kept. The frame payloads themselves are never parsed.
    reply.data_frame_lengths.push_back(std::stoul((*it)[1]));
  }
  return reply;
}

}  // namespace test_support
