// Memory under the worst body: 50 fetches at once, each receiving an endless body as fast as
// loopback carries it, until the body cap cuts it. Prints the peak resident size of the process
// (the server's share is a few fixed buffers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fetch/fetch.h"

namespace {

constexpr int kWorkers = 50;

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Answers every connection with a 200 header and then zeros until the client goes away.
class EndlessServer {
 public:
  EndlessServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listen_, 128);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~EndlessServer() {
    stop_.store(true);
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& t : senders_)
      t.join();
    ::close(listen_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Accept() {
    while (!stop_.load()) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      senders_.emplace_back([this, fd] { Send(fd); });
    }
  }
  void Send(int fd) {
    static const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    static const std::vector<char> kZeros(64 * 1024, '0');
    char request[4096];
    if (::recv(fd, request, sizeof(request), 0) > 0 &&
        ::send(fd, kHead.data(), kHead.size(), MSG_NOSIGNAL) > 0) {
      while (!stop_.load() && ::send(fd, kZeros.data(), kZeros.size(), MSG_NOSIGNAL) > 0) {
      }
    }
    ::close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> senders_;  // touched by the acceptor thread only until the join
};

}  // namespace

int main() {
  qorvex::FetchGlobalInit();
  EndlessServer server;
  const long before = PeakRssKb();
  std::atomic<int> tooLarge{0};
  std::atomic<int> other{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      const qorvex::FetchOutcome outcome = qorvex::TimedFetchOutcome(server.Url(), "GET", 60);
      (outcome.failure == qorvex::FetchFailure::TooLarge ? tooLarge : other).fetch_add(1);
    });
  }
  for (std::thread& worker : workers)
    worker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d endless bodies at once: %d cut at the cap, %d otherwise, %.2f s\n", kWorkers,
              tooLarge.load(), other.load(), seconds);
  std::printf("peak RSS before %.1f MB, after %.1f MB (goal under 512 MB)\n", before / 1024.0,
              PeakRssKb() / 1024.0);
  qorvex::EndAllTransfers(std::chrono::seconds(5));
  return other.load() == 0 ? 0 : 1;
}
