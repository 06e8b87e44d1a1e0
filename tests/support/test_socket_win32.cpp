/*
 * Implements the same socket calls on Winsock, converting between SOCKET and the signed Socket
 * type. Winsock is started by ListenOnLoopback alone, so a server has to create its listening
 * socket before using the other calls. Errors come from WSAGetLastError, which is kept per thread
 * and has to be read right after the failed call.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "tests/support/test_socket.h"

namespace qorvex::testing::sockets {

namespace {

// Winsock wants its start-up call before the first socket; it may come before the fetch
// layer's own initialisation in a test.
void StartWinsock() {
  // The flag is shared by all callers: one thread does the start-up, and others arriving meanwhile
  // wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) std::abort();
  });
}

// Winsock takes lengths as int, so larger sizes are cut to INT_MAX: a request for 3,000,000,000
// bytes becomes one for 2,147,483,647. The count returned by recv or send tells the caller how far
// it got.
int Piece(std::size_t size) {
  return static_cast<int>(size < static_cast<std::size_t>(INT_MAX) ? size : INT_MAX);
}

}  // namespace

Socket ListenOnLoopback(int backlog, int& port) {
  StartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // As bind is given port 0, the system assigns one, and getsockname below fetches it.
  address.sin_port = 0;
  int length = sizeof(address);
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port = ntohs(address.sin_port);
  return static_cast<Socket>(s);
}

Socket Accept(Socket listening) {
  const SOCKET s = ::accept(static_cast<SOCKET>(listening), nullptr, nullptr);
  // INVALID_SOCKET is an unsigned value, so it is mapped to kNoSocket explicitly.
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

bool WaitReadable(Socket socket, int milliseconds) {
  WSAPOLLFD readable{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return WSAPoll(&readable, 1, milliseconds) > 0;
}

long Receive(Socket socket, char* buffer, std::size_t size) {
  return ::recv(static_cast<SOCKET>(socket), buffer, Piece(size), 0);
}

long Send(Socket socket, const char* data, std::size_t size) {
  // Windows raises no signal for a closed peer, so no flag is needed here.
  return ::send(static_cast<SOCKET>(socket), data, Piece(size), 0);
}

void ShutdownWrite(Socket socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_SEND);
}

void Close(Socket socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

void SetNonBlocking(Socket socket) {
  // A nonzero argument to FIONBIO turns non-blocking mode on.
  u_long on = 1;
  ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on);
}

bool WouldBlock() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}

void CloseWithReset(Socket socket) {
  // Zero seconds of linger turns closesocket into an abortive close, which sends the reset.
  linger hard{1, 0};
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&hard), sizeof(hard));
  ::closesocket(static_cast<SOCKET>(socket));
}

void WaitForAny(std::vector<Readiness>& sockets, int milliseconds) {
  std::vector<WSAPOLLFD> polled;
  polled.reserve(sockets.size());
  for (const Readiness& r : sockets) {
    polled.push_back({static_cast<SOCKET>(r.socket),
                      static_cast<SHORT>(POLLRDNORM | (r.wantWrite ? POLLWRNORM : 0)), 0});
  }
  const bool any = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), milliseconds) > 0;
  for (size_t i = 0; i < sockets.size(); ++i) {
    // Nothing ready or a failed call clears the three result flags of each entry; otherwise index
    // i matches the order in which polled was filled.
    const SHORT revents = any ? polled[i].revents : 0;
    sockets[i].readable = (revents & POLLRDNORM) != 0;
    sockets[i].writable = (revents & POLLWRNORM) != 0;
    sockets[i].failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
}

}  // namespace qorvex::testing::sockets
