// The journal's owner lock belongs to the process: another process cannot take it while the owner
// lives, and a SIGKILLed owner lets go without any clean-up of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "results/journal.h"
#include "tests/support/files.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

TEST(JournalOwnerTest, AnotherProcessIsRefusedAndAKilledOwnerLetsGo) {
  const testing::TempDir dir("qorvex-journal-owner");
  ASSERT_FALSE(dir.path().empty());
  const fs::path path = dir / "owned.journal";

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    JournalOpenResult owner = Journal::Open(path);
    const char byte = owner.journal ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    for (;;)
      pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, 'y');
  JournalOpenResult whileOwned = Journal::Open(path);
  EXPECT_EQ(whileOwned.error, JournalError::InUse) << whileOwned.message;
  whileOwned.journal.reset();
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  JournalOpenResult afterKill = Journal::Open(path);
  EXPECT_TRUE(afterKill.journal) << afterKill.message;
  afterKill.journal.reset();
}

}  // namespace
}  // namespace qorvex
