// The few socket calls the tests' own servers make, over POSIX sockets (test_socket_posix.cpp)
// or Winsock (test_socket_win32.cpp), and a closed port built on them (closed_port.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorvex::testing::sockets {

/// A socket, or kNoSocket.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

/// A listening TCP socket on 127.0.0.1 with a port the system picks; sets port. Aborts when the
/// system refuses, as no test can run without it.
Socket ListenOnLoopback(int backlog, int& port);
/// The next connection, or kNoSocket.
Socket Accept(Socket listening);
/// Whether the socket has something to read (or has closed) within milliseconds.
bool WaitReadable(Socket socket, int milliseconds);
/// recv: the bytes read, 0 at the end, negative on failure.
long Receive(Socket socket, char* buffer, std::size_t size);
/// send without a signal for a closed peer: the bytes sent, negative on failure.
long Send(Socket socket, const char* data, std::size_t size);
/// Ends the sending direction, so that the client sees the end of the reply.
void ShutdownWrite(Socket socket);
void Close(Socket socket);

// For a server that serves many connections from one thread.
/// Accept, Receive and Send on the socket return at once instead of waiting.
void SetNonBlocking(Socket socket);
/// Whether the last failed call on this thread failed only because it would have had to wait.
bool WouldBlock();
/// Closes with a reset (RST) instead of an orderly end.
void CloseWithReset(Socket socket);

/// One socket to wait on, what to wait for, and what it was found to be.
struct Readiness {
  Socket socket = kNoSocket;
  bool wantWrite = false;  // it is always watched for reading
  bool readable = false;   // or an incoming connection on a listening socket
  bool writable = false;
  bool failed = false;  // closed by the peer or broken
};
/// Waits up to milliseconds until any socket is ready as asked, and says how each one is.
void WaitForAny(std::vector<Readiness>& sockets, int milliseconds);

}  // namespace qorvex::testing::sockets

namespace qorvex::testing {

/// A loopback port that nothing listens on: one the system has just handed out and taken back,
/// so that a connection to it is refused.
int ClosedPort();

}  // namespace qorvex::testing
