/*
 * Tells the transfer loop whether a kept-alive socket stayed quiet and which ports it joins,
 * closes sockets, and recognises a refused connect.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "fetch/fetch_internal.h"

namespace qorvex {

bool Silent(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return false;
  pollfd polled{socket, POLLIN, 0};
  // The zero timeout makes this an instant look; waiting data, a hangup, an error or a failed poll
  // all give nonzero, hence not silent.
  return ::poll(&polled, 1, 0) == 0;
}

int CloseSocket(curl_socket_t socket) {
  return ::close(socket);
}

void SocketPorts(curl_socket_t socket, int* localPort, int* remotePort) {
  *localPort = -1;
  *remotePort = -1;
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localSize = sizeof(local);
  socklen_t remoteSize = sizeof(remote);
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0)
    return;
  const auto port = [](const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
      return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port));
    if (address.ss_family == AF_INET6)
      return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port));
    return -1;
  };
  // Both ports or neither: FindConnection takes a local port of -1 as not yet known and asks again
  // on its next search.
  if (port(local) <= 0 || port(remote) <= 0) return;
  *localPort = port(local);
  *remotePort = port(remote);
}

bool RefusedConnection(long osError) {
  return osError == ECONNREFUSED;
}

}  // namespace qorvex
