/*
 * Serves one connection at a time on its own thread, reading a whole request, recording it and
 * answering with the exact bytes the handler returns. The body's extent comes from Content-Length
 * alone. A handler that returns nothing leaves the client waiting in silence, and later clients
 * wait with it. The recorded requests are shared with the test under a mutex, while the stop flag
 * is checked between short waits so that the destructor can join the thread.
 */
#include "tests/support/raw_server.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "tests/support/test_socket.h"

namespace qorvex::testing {

using namespace sockets;

namespace {

constexpr int kPollMs = 20;
constexpr size_t kMaxRequestBytes = 8u << 20;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for negative values, which a plain char above 127 can
  // be.
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view HeaderName(std::string_view line) {
  // Without a colon, find gives npos and the whole line counts as the name.
  return line.substr(0, line.find(':'));
}

// headerEnd is the position of the blank line's "\r\n\r\n" and must have been found. The head
// stops before it, so the last header line has no CRLF and ends the loop through npos.
RawRequest Parse(const std::string& bytes, size_t headerEnd) {
  RawRequest request;
  request.bytes = bytes;
  std::string_view head(bytes.data(), headerEnd);
  bool first = true;
  while (!head.empty()) {
    const size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    if (first) {
      request.requestLine = line;
      first = false;
    } else {
      request.headerLines.emplace_back(line);
    }
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
  }
  request.body = bytes.substr(headerEnd + 4);
  return request;
}

}  // namespace

std::vector<std::string> RawRequest::Lines(std::string_view name) const {
  std::vector<std::string> found;
  for (const std::string& line : headerLines) {
    if (EqualIgnoringCase(HeaderName(line), name)) found.push_back(line);
  }
  return found;
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  // Listening comes first, so Url is valid as soon as the constructor returns.
  listenFd_ = ListenOnLoopback(128, port_);
  thread_ = std::thread([this] { Run(); });
}

RawServer::~RawServer() {
  stop_.store(true);
  thread_.join();
  Close(listenFd_);
}

std::string RawServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RawRequest> RawServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void RawServer::Run() {
  // One connection at a time is enough here: every client closes its connection after a reply.
  while (!stop_.load()) {
    if (!WaitReadable(listenFd_, kPollMs)) continue;
    const Socket fd = Accept(listenFd_);
    if (fd == kNoSocket) continue;
    Serve(fd);
    Close(fd);
  }
}

void RawServer::Serve(std::intptr_t fd) {
  std::string bytes;
  size_t headerEnd = std::string::npos;
  size_t wanted = 0;
  char chunk[65536];
  for (;;) {
    if (headerEnd == std::string::npos) {
      headerEnd = bytes.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        const RawRequest head = Parse(bytes, headerEnd);
        const auto lengths = head.Lines("Content-Length");
        // 15 is the length of "Content-Length:"; strtoul skips the space after it. If the header
        // is repeated, the last one counts.
        const size_t body =
            lengths.empty() ? 0 : std::strtoul(lengths.back().c_str() + 15, nullptr, 10);
        // With headerEnd at 100 and a length of 12, the request is complete at 116 bytes.
        wanted = headerEnd + 4 + body;
      }
    }
    if (headerEnd != std::string::npos && bytes.size() >= wanted) break;
    if (stop_.load() || bytes.size() > kMaxRequestBytes) return;
    if (!WaitReadable(fd, kPollMs)) continue;
    const long got = Receive(fd, chunk, sizeof(chunk));
    if (got <= 0) return;
    bytes.append(chunk, static_cast<size_t>(got));
  }

  // Parsed again, since the first pass may have seen only part of the body.
  const RawRequest request = Parse(bytes, headerEnd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the handler runs, so even a request that gets no reply shows up in Requests.
    // The lock is released first, leaving the handler free to call it.
    requests_.push_back(request);
  }
  const std::optional<std::string> reply = handler_(request);
  if (!reply) {
    // Hold the connection silently until the client gives up or the test ends.
    while (!stop_.load()) {
      // Anything the client still sends is read and dropped; a result of zero or less means it has
      // gone.
      if (WaitReadable(fd, kPollMs) && Receive(fd, chunk, sizeof(chunk)) <= 0) return;
    }
    return;
  }
  size_t sent = 0;
  while (sent < reply->size() && !stop_.load()) {
    // Bounded pieces: a sanitizer checks the whole range handed to each call.
    const size_t piece = std::min<size_t>(reply->size() - sent, 256 * 1024);
    const long n = Send(fd, reply->data() + sent, piece);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  // Ends the sending side only after the last byte, so the client sees the end of the reply.
  ShutdownWrite(fd);
}

// Each header in extraHeaders must bring its own CRLF, as the text is inserted unchanged.
std::string Reply(std::string_view status, std::string_view extraHeaders, std::string_view body) {
  std::string reply = "HTTP/1.1 " + std::string(status) + "\r\n";
  reply += extraHeaders;
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

}  // namespace qorvex::testing
