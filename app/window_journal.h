// The window's journal, Qt side: the choice of file and its opening live in shell/ (shared by
// every window front end); this turns the command line into a request and the outcome into the
// window's messages.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "results/journal.h"
#include "results/result_table.h"
#include "shell/journal_session.h"

namespace qorvex {

/// The journal folder of the window (see JournalFolder); kept for callers that name the first
/// window's file.
std::filesystem::path DefaultJournalPath();

/// From the options: a named journal opens filled; --resume opens the most recent free one of
/// the folder filled; without either the window takes the folder's first free journal and opens
/// empty.
JournalRequest ChooseJournal(bool resume, const QString& named);

/// Opens the requested journal and attaches it to the table. A file that cannot be used goes to
/// showMessage, on this thread; which journal was resumed, and a journal that falls behind or
/// catches up later, go to showLater (from any thread; showMessage when there is none).
std::unique_ptr<Journal> OpenWindowJournal(ResultTable& table, JournalRequest request,
                                           const std::function<void(const QString&)>& showMessage,
                                           std::function<void(const QString&)> showLater = {});

}  // namespace qorvex
