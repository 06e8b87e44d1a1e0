// What qorvex-cli says on its standard error, in the user's language: one set of texts for
// English and one for Chinese, side by side, so that a change to one is seen beside the other.
// The texts that go through printf keep their conversions in the same order in both.
#pragma once

namespace qorvex::cli {

struct CliMessages {
  /// After a usage error's own line.
  const char* tryHelp;
  /// path, reason.
  const char* cannotWrite;
  /// path, journal.
  const char* outputIsJournal;
  /// path, journal.
  const char* outputIsJournalLog;
  const char* notCompleted;
  /// path.
  const char* cannotRead;
  /// path.
  const char* noKeyword;
  const char* journalInUse;
  /// path, differences.
  const char* firstFormatMix;
  /// path, differences.
  const char* resumeMix;
  /// path, reason.
  const char* journalCannotWrite;
  /// path, rows.
  const char* resuming;
  /// place, search.
  const char* finishedBefore;
  /// path, reason.
  const char* journalBehind;
  const char* interruptedBeforeRows;
  /// notice.
  const char* warning;
  /// path.
  const char* interruptedWritten;
  /// The core's question (why the run stopped).
  const char* refused;
};

/// The texts in the user's language: Chinese when the user's interface language is Chinese,
/// English otherwise (decided once).
const CliMessages& Messages();
/// Whether Messages() speaks Chinese.
bool MessagesInChinese();

}  // namespace qorvex::cli
