#include <poll.h>

#include <cerrno>

#include "fetch/fetch_internal.h"

namespace qorvex {

bool Silent(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return false;
  pollfd polled{socket, POLLIN, 0};
  return ::poll(&polled, 1, 0) == 0;
}

bool RefusedConnection(long osError) {
  return osError == ECONNREFUSED;
}

}  // namespace qorvex
