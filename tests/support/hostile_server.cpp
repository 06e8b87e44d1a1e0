// A loopback HTTP server whose connections follow scripts, over the tests' portable socket calls.
#include "tests/support/hostile_server.h"

#include <algorithm>
#include <chrono>
#include <list>

#include "tests/support/test_socket.h"

namespace qorvex::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace sockets;

// 1,048,576 bytes. It bounds all that a connection has buffered, including requests waiting behind
// the one being answered; going over it closes the connection.
constexpr size_t kMaxRequestBytes = 1u << 20;
// The longest the serving thread waits before it looks at its stop flag again.
constexpr int kIdleMs = 50;

}  // namespace

// extraHeaders goes in as it is, so each header in it must end with its own CRLF. With "200 OK",
// no extra headers and the body "hi", the single step declares a Content-Length of 2, and the
// default end closes the connection after it.
Script Script::Reply(std::string_view status, std::string_view extraHeaders,
                     std::string_view body) {
  Script script;
  std::string bytes = "HTTP/1.1 " + std::string(status) + "\r\n";
  bytes += extraHeaders;
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  bytes += body;
  script.steps.push_back({0, std::move(bytes)});
  return script;
}

Script Script::KeptAlive(std::string_view status, std::string_view extraHeaders,
                         std::string_view body, long lengthError) {
  Script script;
  // The body is sent whole whatever is declared. For 10 bytes and a lengthError of -3 the header
  // says 7, leaving 3 stray bytes where the next reply should start; with 5 it says 15 and the
  // client waits for bytes that don't come.
  const long declared = static_cast<long>(body.size()) + lengthError;
  std::string bytes = "HTTP/1.1 " + std::string(status) + "\r\n";
  bytes += extraHeaders;
  bytes += "Content-Length: " + std::to_string(declared) + "\r\n\r\n";
  bytes += body;
  script.steps.push_back({0, std::move(bytes)});
  script.end = End::KeepOpen;
  return script;
}

// One client's progress through its script. Only the serving thread touches it, so it needs no
// lock.
struct HostileServer::Connection {
  Socket fd = kNoSocket;
  std::string request;
  bool answering = false;
  Script script;
  size_t step = 0;
  size_t offset = 0;  // within the current step, or within the endless chunk
  Clock::time_point due;

  bool InEndless() const {
    return step >= script.steps.size() && script.end == Script::End::Endless;
  }
  // The bytes to send next, or null once the steps are done and there is no endless chunk. The
  // pointer leads into script, so it must not be kept once script is replaced.
  const std::string* Pending() const {
    if (step < script.steps.size()) return &script.steps[step].bytes;
    if (InEndless() && !script.endlessChunk.empty()) return &script.endlessChunk;
    return nullptr;
  }
};

HostileServer::HostileServer() {
  // Listening starts before the thread does, so the port is known when the constructor returns.
  // The socket must not block, or the accept loop in Run would hang after the last waiting client.
  listenFd_ = ListenOnLoopback(256, port_);
  SetNonBlocking(listenFd_);
  thread_ = std::thread([this] { Run(); });
}

HostileServer::~HostileServer() {
  stop_.store(true);
  // The thread is joined before the listening socket is closed, as Run uses it until it ends.
  thread_.join();
  Close(listenFd_);
}

void HostileServer::SetRouter(Router router) {
  std::lock_guard lock(mutex_);
  router_ = std::move(router);
}

std::string HostileServer::HostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> HostileServer::Paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

Script HostileServer::Route(const std::string& path) {
  Router router;
  {
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
    // The router is copied under the lock and called outside it, so it may itself call SetRouter
    // or Paths without a deadlock.
    router = router_;
  }
  if (!router) return Script::Reply("404 Not Found", "", "");
  return router(path);
}

void HostileServer::Run() {
  // A list, because owners keeps iterators across a turn and erasing one connection must leave the
  // others valid.
  std::list<Connection> connections;
  const auto closeConnection = [&](std::list<Connection>::iterator it, bool reset) {
    if (reset) {
      CloseWithReset(it->fd);
    } else {
      Close(it->fd);
    }
    open_.fetch_sub(1);
    return connections.erase(it);
  };

  // Routes the first whole request waiting in the connection's buffer, if there is one.
  const auto startAnswer = [this](Connection& c) {
    const size_t end = c.request.find("\r\n\r\n");
    if (end == std::string::npos) return;
    const size_t lineEnd = c.request.find("\r\n");
    const std::string line = c.request.substr(0, lineEnd);
    // Only the head is removed; whatever follows the blank line stays as the start of the next
    // request.
    c.request.erase(0, end + 4);
    // The path lies between the first and last space: in "GET /a?b=1 HTTP/1.1" these are at 3 and
    // 10, giving the 6 characters "/a?b=1". A line without two spaces gives an empty path, which
    // is still routed.
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    const std::string path = first != std::string::npos && last > first
                                 ? line.substr(first + 1, last - first - 1)
                                 : std::string();
    c.script = Route(path);
    c.answering = true;
    c.step = 0;
    c.offset = 0;
    c.due = Clock::now() + std::chrono::milliseconds(c.script.steps.empty()
                                                         ? c.script.endlessIntervalMs
                                                         : c.script.steps[0].delayMs);
  };

  std::vector<Readiness> polled;
  std::vector<std::list<Connection>::iterator> owners;
  char buffer[65536];
  while (!stop_.load()) {
    const Clock::time_point now = Clock::now();
    polled.clear();
    owners.clear();
    polled.push_back({listenFd_});
    int waitMs = kIdleMs;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      bool write = false;
      if (it->answering && it->Pending() != nullptr) {
        if (it->due <= now) {
          // Write readiness is asked for only when bytes are due. An idle socket is nearly always
          // writable, so asking during a pause would end each wait at once and spin the loop.
          write = true;
        } else {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1;
          waitMs = std::min<int>(waitMs, static_cast<int>(left));
        }
      }
      polled.push_back({it->fd, write});
      owners.push_back(it);
    }
    WaitForAny(polled, waitMs);

    if (polled[0].readable) {
      // Takes every waiting client. They are not in owners yet, so they are first read on the next
      // turn.
      for (;;) {
        const Socket fd = Accept(listenFd_);
        if (fd == kNoSocket) break;
        SetNonBlocking(fd);
        open_.fetch_add(1);
        accepted_.fetch_add(1);
        connections.push_back(Connection{});
        connections.back().fd = fd;
      }
    }
    for (size_t i = 0; i < owners.size(); ++i) {
      auto it = owners[i];
      // Entry 0 is the listening socket, which shifts the connections by one.
      const Readiness& ready = polled[i + 1];
      bool gone = ready.failed;
      if (!gone && ready.readable) {
        const long got = Receive(it->fd, buffer, sizeof(buffer));
        // Zero means the client closed its side; this is also how a held connection ends.
        if (got <= 0) {
          gone = true;
        } else {
          // A kept-open connection may carry the next request while this one is answered.
          it->request.append(buffer, static_cast<size_t>(got));
          if (it->request.size() > kMaxRequestBytes) gone = true;
        }
      }
      if (!gone && !it->answering) startAnswer(*it);
      if (gone) {
        closeConnection(it, false);
        continue;
      }
      if (!it->answering) continue;
      if (ready.writable && it->Pending() != nullptr) {
        const std::string& bytes = *it->Pending();
        const long sent = Send(it->fd, bytes.data() + it->offset, bytes.size() - it->offset);
        if (sent < 0 && !WouldBlock()) {
          closeConnection(it, false);
          continue;
        }
        // A send may take only part of the bytes; the offset lets a later turn go on from there.
        if (sent > 0) it->offset += static_cast<size_t>(sent);
        if (it->offset == bytes.size()) {
          it->offset = 0;
          if (it->step < it->script.steps.size()) {
            ++it->step;
            // After the last step the pause is the one before the first endless chunk.
            const int delay = it->step < it->script.steps.size()
                                  ? it->script.steps[it->step].delayMs
                                  : it->script.endlessIntervalMs;
            it->due = Clock::now() + std::chrono::milliseconds(delay);
          } else {
            it->due = Clock::now() + std::chrono::milliseconds(it->script.endlessIntervalMs);
          }
        }
      }
      if (it->Pending() == nullptr) {
        if (it->script.end == Script::End::Close) {
          closeConnection(it, false);
        } else if (it->script.end == Script::End::Reset) {
          closeConnection(it, true);
        } else if (it->script.end == Script::End::KeepOpen) {
          it->answering = false;
          // The next request may already be in the buffer, so it is routed now instead of after
          // another wait.
          startAnswer(*it);
        }
        // Hold (and an endless script without a chunk) waits for the client to leave.
      }
    }
  }
  while (!connections.empty())
    closeConnection(connections.begin(), false);
}

}  // namespace qorvex::testing
