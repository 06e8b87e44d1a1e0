/*
 * Implements the test servers' socket calls on POSIX descriptors, converting between int and the
 * wider Socket type at each call. Failures are left in errno, so WouldBlock has to be asked right
 * after the failed call, before another call overwrites it.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/test_socket.h"

namespace qorvex::testing::sockets {

Socket ListenOnLoopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose a free port at bind; getsockname then reads the choice back
  // into address.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port = ntohs(address.sin_port);
  return fd;
}

Socket Accept(Socket listening) {
  const int fd = ::accept4(static_cast<int>(listening), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

bool WaitReadable(Socket socket, int milliseconds) {
  pollfd readable{static_cast<int>(socket), POLLIN, 0};
  // A timeout (0) and an error (-1) both give false. A hang-up also counts as ready, and the next
  // Receive reports it.
  return ::poll(&readable, 1, milliseconds) > 0;
}

long Receive(Socket socket, char* buffer, std::size_t size) {
  return ::recv(static_cast<int>(socket), buffer, size, 0);
}

long Send(Socket socket, const char* data, std::size_t size) {
  // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends the
  // whole test process.
  return ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
}

void ShutdownWrite(Socket socket) {
  ::shutdown(static_cast<int>(socket), SHUT_WR);
}

void Close(Socket socket) {
  ::close(static_cast<int>(socket));
}

void SetNonBlocking(Socket socket) {
  const int fd = static_cast<int>(socket);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

void CloseWithReset(Socket socket) {
  // Lingering switched on with a timeout of zero makes close drop unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  ::close(static_cast<int>(socket));
}

void WaitForAny(std::vector<Readiness>& sockets, int milliseconds) {
  std::vector<pollfd> polled;
  polled.reserve(sockets.size());
  for (const Readiness& r : sockets) {
    // Entries keep the order of sockets, so index i means the same socket in both vectors below.
    polled.push_back(
        {static_cast<int>(r.socket), static_cast<short>(POLLIN | (r.wantWrite ? POLLOUT : 0)), 0});
  }
  const bool any = ::poll(polled.data(), polled.size(), milliseconds) > 0;
  for (size_t i = 0; i < sockets.size(); ++i) {
    // After a timeout or a failed poll each flag is cleared, so no result from an earlier round
    // survives.
    const short revents = any ? polled[i].revents : 0;
    sockets[i].readable = (revents & POLLIN) != 0;
    sockets[i].writable = (revents & POLLOUT) != 0;
    sockets[i].failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
}

}  // namespace qorvex::testing::sockets
