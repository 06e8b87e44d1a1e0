// The hidden temporary files that exports write before moving them over the chosen name, and
// clearing those that a process killed midway left behind. A temporary is ours only when its
// name has our exact form, which carries the id of the process that made it, and it is a plain
// file: a killed export's leftovers are told from a running export's by whether that process
// still exists. Anything else in the folder is never touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qorvex {

/// A fresh name for a temporary of this process: ".qorvex-<process id>-<16 hex digits>.tmp".
std::string NewTemporaryName();

/// The process id that a name of that exact form carries; nothing for any other name.
std::optional<unsigned long> TemporaryNameOwner(std::string_view name);

/// Removes the temporaries of ours in folder whose process has ended; returns how many went.
int ClearStaleTemporaries(const std::filesystem::path& folder);

/// The id of this process.
unsigned long CurrentProcessId();
/// Whether no process with this id exists; false when that cannot be told.
bool ProcessHasEnded(unsigned long pid);

}  // namespace qorvex
