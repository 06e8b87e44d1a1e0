// The few socket calls the tests' own servers make, over POSIX sockets (test_socket_posix.cpp)
// or Winsock (test_socket_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace qorvex::testing::sockets
