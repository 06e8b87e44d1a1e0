// A loopback port with nothing behind it, made with the portable socket calls.
#include "tests/support/test_socket.h"

namespace qorvex::testing {

int ClosedPort() {
  int port = 0;
  sockets::Close(sockets::ListenOnLoopback(1, port));
  return port;
}

}  // namespace qorvex::testing
