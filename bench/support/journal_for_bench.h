// A journal opened for a bench run and attached to its table, or the run skipped with the reason.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "results/journal.h"
#include "results/result_table.h"

namespace qorvex {

// The journal at `path` keeping `table`; null, with the bench's run marked as skipped, when it
// cannot be opened.
inline std::unique_ptr<Journal> AttachedJournal(benchmark::State& state,
                                                const std::filesystem::path& path,
                                                ResultTable& table) {
  JournalOpenResult opened = Journal::Open(path);
  if (!opened.journal) {
    state.SkipWithError(opened.message.c_str());
    return nullptr;
  }
  opened.journal->Attach(table, false);
  return std::move(opened.journal);
}

}  // namespace qorvex
