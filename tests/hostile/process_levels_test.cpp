// The process levels the hostile tests compare: a thread and a socket a test holds show in them,
// and are gone from them once let go, on each platform's way of counting.
#include "tests/support/process_levels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/test_socket.h"

namespace qorvex::testing {
namespace {

using namespace std::chrono_literals;

// Other threads of the process (a runtime's own workers) may come and go while the test runs, so
// each figure is read until it is what the test expects, bounded in time.
template <typename Check>
ProcessLevels WaitForLevels(Check check) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  ProcessLevels levels = ProcessLevels::Now();
  while (!check(levels) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    levels = ProcessLevels::Now();
  }
  return levels;
}

TEST(ProcessLevels, AreReadable) {
  const ProcessLevels levels = ProcessLevels::Now();
  EXPECT_GE(levels.threads, 1);
  EXPECT_GT(levels.descriptors, 0);
  EXPECT_GT(levels.rssKb, 0);
  EXPECT_GE(PeakRssKb(), levels.rssKb);
}

TEST(ProcessLevels, CountAThreadWhileItRuns) {
  // The first thread may start threads of the runtime's own that stay (ThreadSanitizer's
  // background thread): they are counted before.
  std::thread([] {}).join();
  const ProcessLevels before = ProcessLevels::Now();
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load())
      std::this_thread::sleep_for(1ms);
  });
  const ProcessLevels during =
      WaitForLevels([&](const ProcessLevels& l) { return l.threads == before.threads + 1; });
  stop.store(true);
  worker.join();
  EXPECT_EQ(during.threads, before.threads + 1);
  const ProcessLevels after =
      WaitForLevels([&](const ProcessLevels& l) { return l.threads == before.threads; });
  EXPECT_EQ(after.threads, before.threads);
}

TEST(ProcessLevels, CountAnOpenSocket) {
  // The first socket may start the socket layer, which keeps what it opens for itself.
  int port = 0;
  sockets::Close(sockets::ListenOnLoopback(1, port));
  const ProcessLevels before = ProcessLevels::Now();
  const sockets::Socket socket = sockets::ListenOnLoopback(1, port);
  const ProcessLevels open = ProcessLevels::Now();
  sockets::Close(socket);
  const ProcessLevels closed = ProcessLevels::Now();
  EXPECT_GT(open.descriptors, before.descriptors);
  EXPECT_EQ(closed.descriptors, before.descriptors);
}

}  // namespace
}  // namespace qorvex::testing
