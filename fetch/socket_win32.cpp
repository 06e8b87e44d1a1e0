/*
 * Tests sockets for silence and recognises refused connects through Winsock.
 */
#include <winsock2.h>

#include "fetch/fetch_internal.h"

namespace qorvex {

bool Silent(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return false;
  WSAPOLLFD polled{socket, POLLRDNORM, 0};
  // SOCKET_ERROR is nonzero too, so a failed poll counts as not silent.
  return ::WSAPoll(&polled, 1, 0) == 0;
}

bool RefusedConnection(long osError) {
  return osError == WSAECONNREFUSED;
}

}  // namespace qorvex
