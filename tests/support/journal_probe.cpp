// Looks into a journal file from outside the process that owns it, as the journal tests do.
#include "tests/support/journal_probe.h"

#include <sqlite3.h>

namespace qorvex::testing {

long JournalRows(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  long rows = -1;
  if (sqlite3_open_v2(reinterpret_cast<const char*>(path.u8string().c_str()), &db,
                      SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM rows", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      rows = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace qorvex::testing
