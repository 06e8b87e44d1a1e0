// What qorvex-cli needs from the system it runs on: its arguments, the console, interruptions and
// file checks. One twin is built: platform_posix.cpp or platform_win32.cpp.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qorvex::cli {

/// The arguments after the program's name, in UTF-8 (on Windows from the wide command line).
std::vector<std::string> ProgramArguments(int argc, char** argv);

/// Readies the console for the program's UTF-8 output (on Windows: the console's code page,
/// restored when the process ends, and escape sequences for the progress line). Call once first.
void PrepareConsole();

/// From now on the first Ctrl-C (or SIGTERM, or closing the console window) makes Interrupted
/// true; a second one ends the process at once with the interrupted status.
void CatchInterruptions();

/// Whether an interruption has arrived; safe from any thread.
bool Interrupted();

/// Whether standard error is a terminal that a redrawn progress line suits.
bool StderrIsTerminal();

/// The width of standard error's terminal in columns, or 0 when unknown.
int TerminalColumns();

/// The folder a default export file name goes into (UTF-8, ending in a separator), or empty for
/// the current folder.
std::string DefaultOutputFolder();

/// Why path (UTF-8) cannot take a new or replaced file, or empty when it can.
std::string OutputPathProblem(const std::string& path);

/// fopen for a UTF-8 path.
std::FILE* OpenUtf8(const std::string& path, const char* mode);

}  // namespace qorvex::cli
