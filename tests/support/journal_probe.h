// Looks into a journal file from outside the process that owns it, as the journal tests do.
#pragma once

#include <filesystem>

namespace qorvex::testing {

/// The rows a journal file holds, read without a lock of the writer's kind; -1 when it cannot be
/// read (not there yet, or not a journal).
long JournalRows(const std::filesystem::path& path);

}  // namespace qorvex::testing
