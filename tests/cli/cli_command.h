// qorvex-cli as the end-to-end tests start it: the built program, in a folder, with a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace qorvex::testing {

inline ChildCommand CliCommand(std::vector<std::string> args, std::filesystem::path workDir,
                               std::chrono::seconds limit) {
  ChildCommand command;
  command.program = QORVEX_CLI_PATH;
  command.args = std::move(args);
  command.workDir = std::move(workDir);
  command.limit = limit;
  // The messages checked are the English ones, whatever the language of whoever runs the tests.
  command.env = {{"LC_ALL", "C.UTF-8"}};
  return command;
}

}  // namespace qorvex::testing
