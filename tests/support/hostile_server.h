// A loopback HTTP server for the hostile-server tests. Every connection follows a script that a
// router picks from the request: bytes sent after chosen pauses, then a close, a reset, a
// silent hold or a body that never ends. One thread serves any number of connections, so the
// server's own threads stay constant while a run is measured.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qorvex::testing {

/// What the server does on one connection once the request has arrived.
struct Script {
  struct Step {
    int delayMs = 0;  // pause before these bytes
    std::string bytes;
  };
  enum class End {
    Close,     // close after the last step
    Reset,     // abort the connection (RST) after the last step
    Hold,      // keep the connection open and silent until the client goes away
    Endless,   // after the steps, send endlessChunk again and again
    KeepOpen,  // after the steps, read the next request on the same connection and route it
  };
  std::vector<Step> steps;
  End end = End::Close;
  std::string endlessChunk;
  int endlessIntervalMs = 0;  // pause between endless chunks; 0 sends as fast as the peer reads

  /// A complete reply with Content-Length and Connection: close.
  static Script Reply(std::string_view status, std::string_view extraHeaders,
                      std::string_view body);
  /// A reply that keeps the connection open for the next request, declaring a Content-Length
  /// of body's size plus lengthError (negative: shorter than what is sent).
  static Script KeptAlive(std::string_view status, std::string_view extraHeaders,
                          std::string_view body, long lengthError = 0);
};

class HostileServer {
 public:
  /// Gets the request's path (with query) and returns the script for the connection.
  using Router = std::function<Script(const std::string& path)>;

  HostileServer();
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  /// Replaces the router; connections already under way keep their scripts.
  void SetRouter(Router router);
  int Port() const { return port_; }
  /// "127.0.0.1:<port>".
  std::string HostPort() const;
  /// Paths requested so far, in arrival order.
  std::vector<std::string> Paths() const;
  /// Client connections still open on the server's side.
  int OpenConnections() const { return open_.load(); }
  /// Client connections accepted so far.
  int AcceptedConnections() const { return accepted_.load(); }

 private:
  struct Connection;
  void Run();
  Script Route(const std::string& path);

  std::intptr_t listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  Router router_;                   // guarded by mutex_
  std::vector<std::string> paths_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace qorvex::testing
