#include "shell/journal_session.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <system_error>

#include "collect/front_options.h"
#include "text/codepage.h"

namespace qorvex {

namespace fs = std::filesystem;

namespace {

// The number of a window journal's name: 1 for journal.sqlite, n for journal-n.sqlite.
std::optional<int> JournalNumber(const std::string& name) {
  if (name == "journal.sqlite") return 1;
  const std::string prefix = "journal-";
  const std::string suffix = ".sqlite";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  const std::string digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int number = std::stoi(digits);
  if (number < 2 || number > kMostWindowJournals) return std::nullopt;
  return number;
}

// Among a journal's settings: how often the user declined to bring its rows back. The rows are
// offered at every start until they are exported or cleared (a clear forgets every setting), or
// until the second No: someone who twice chose to start empty does not want them, and the file
// still keeps them until a clear they agree to.
constexpr const char* kDeclinedSetting = "restore-declined";
constexpr int kMostDeclines = 2;

int Declines(const Journal& journal) {
  const std::map<std::string, std::string> settings = journal.Settings();
  const auto it = settings.find(kDeclinedSetting);
  if (it == settings.end()) return 0;
  const std::string& value = it->second;
  if (value.empty() || value.size() > 2 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return kMostDeclines;
  }
  return std::stoi(value);
}

// When the journal was last written: its write-ahead log holds the latest commits until they
// are folded into the file.
fs::file_time_type LastWrite(const fs::path& path) {
  std::error_code error;
  fs::file_time_type latest = fs::last_write_time(path, error);
  if (error) latest = fs::file_time_type::min();
  const fs::path wal = path.string() + "-wal";
  const fs::file_time_type walTime = fs::last_write_time(wal, error);
  if (!error && walTime > latest) latest = walTime;
  return latest;
}

}  // namespace

fs::path WindowJournalPath(const fs::path& folder, int number) {
  return folder / (number <= 1 ? std::string("journal.sqlite")
                               : "journal-" + std::to_string(number) + ".sqlite");
}

std::vector<fs::path> JournalsByRecency(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (!JournalNumber(it->path().filename().string())) continue;
    std::error_code statusError;
    if (!it->is_regular_file(statusError)) continue;
    found.emplace_back(LastWrite(it->path()), it->path());
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (auto& [time, path] : found)
    paths.push_back(std::move(path));
  return paths;
}

// The window speaks Chinese: what is wrong with a file in its words, then the file, then the
// technical detail (which names the file too).
std::string ProblemOf(const JournalOpenResult& opened) {
  const char* what = "无法打开记录文件";
  switch (opened.error) {
    case JournalError::NotAJournal:
      what = "这不是本程序的记录文件";
      break;
    case JournalError::NewerFormat:
      what = "记录文件来自更新的版本";
      break;
    case JournalError::Damaged:
      what = "记录文件已损坏";
      break;
    case JournalError::InUse:
      what = "记录文件正被另一个窗口使用";
      break;
    case JournalError::None:
    case JournalError::CannotOpen:
      break;
  }
  return std::string(what) + "（" + opened.message + "）";
}

JournalSession OpenJournalSession(ResultTable& table, const JournalRequest& request) {
  JournalSession session;
  // Why the journal's rows may not come back into this window: empty when they may.
  auto siteRefusal = [&](const Journal& journal) -> std::string {
    if (!request.siteGiven) return {};
    const std::optional<SiteConfig> recorded = SiteOfSettings(journal.Settings());
    if (!recorded || SameSite(*recorded, request.site)) return {};
    return "记录文件 " + journal.Path().string() + " 的数据来自另一个站点（" +
           AnsiToUtf8(recorded->searchUrlPrefix) + "），而本窗口的站点是 " +
           AnsiToUtf8(request.site.searchUrlPrefix) + "，两者不能混在一起。";
  };
  auto attach = [&](JournalOpenResult& opened, bool restore) {
    session.journal = std::move(opened.journal);
    if (restore) {
      session.site = SiteOfSettings(session.journal->Settings());
    } else {
      session.keptRows = session.journal->UnexportedRowsRead();
    }
    if (request.stateListener) session.journal->SetStateListener(request.stateListener);
    session.journal->Attach(table, restore);
    session.restored = restore;
  };

  if (!request.named.empty()) {
    std::error_code ignored;
    if (request.named.has_parent_path())
      fs::create_directories(request.named.parent_path(), ignored);
    JournalOpenResult opened = Journal::Open(request.named);
    if (!opened.journal) {
      session.problem = ProblemOf(opened);
      return session;
    }
    if (std::string refusal = siteRefusal(*opened.journal); !refusal.empty()) {
      session.problem = std::move(refusal);
      return session;
    }
    attach(opened, true);
    return session;
  }

  const fs::path folder = request.folder.empty() ? JournalFolder() : request.folder;
  if (folder.empty()) {
    session.problem = "找不到保存记录文件的文件夹。";
    return session;
  }
  std::error_code ignored;
  fs::create_directories(folder, ignored);

  bool restoreFresh = request.resume;
  std::string refused;
  if (request.resume) {
    std::string skipped;
    for (const fs::path& path : JournalsByRecency(folder)) {
      JournalOpenResult opened = Journal::Open(path);
      if (opened.journal) {
        if (std::string refusal = siteRefusal(*opened.journal); !refusal.empty()) {
          // As the command line refuses it: the rows stay in their file, and this window
          // journals in a file of its own.
          refused = "未恢复：" + refusal;
          restoreFresh = false;
          break;
        }
        attach(opened, true);
        session.notice =
            "已恢复 " + path.string() + "（" + std::to_string(table.RowCount()) + " 条）" + skipped;
        return session;
      }
      // Held by another window, or unusable: the next most recent one.
      skipped += "\n" + ProblemOf(opened);
    }
  } else if (request.askRestore) {
    for (const fs::path& path : JournalsByRecency(folder)) {
      JournalOpenResult opened = Journal::Open(path);
      if (!opened.journal) {
        // Held by another window: the next most recent one. An unusable file offers nothing.
        if (opened.error == JournalError::InUse) continue;
        break;
      }
      const int rows = opened.journal->UnexportedRowsRead();
      const int declines = Declines(*opened.journal);
      if (rows == 0 || declines >= kMostDeclines || !siteRefusal(*opened.journal).empty()) break;
      if (request.askRestore(rows, declines + 1 == kMostDeclines)) {
        // Taken back: a later No starts the count afresh.
        if (declines > 0) opened.journal->SetSetting(kDeclinedSetting, "0");
        attach(opened, true);
        return session;
      }
      // The window starts empty on this very file, which keeps the rows until a clear that
      // the user agrees to.
      opened.journal->SetSetting(kDeclinedSetting, std::to_string(declines + 1));
      attach(opened, false);
      return session;
    }
  }

  // The first journal of the folder that no other window holds.
  for (int number = 1; number <= kMostWindowJournals; ++number) {
    const fs::path path = WindowJournalPath(folder, number);
    JournalOpenResult opened = Journal::Open(path);
    if (opened.journal) {
      attach(opened, restoreFresh);
      if (!refused.empty()) {
        session.notice = refused + "\n本窗口的记录保存在 " + path.string();
      } else if (request.resume) {
        session.notice = "没有可恢复的记录；本窗口的记录保存在 " + path.string();
      }
      return session;
    }
    if (opened.error != JournalError::InUse) {
      session.problem = ProblemOf(opened);
      return session;
    }
  }
  session.problem = folder.string() + " 中的记录文件都在使用中（" +
                    std::to_string(kMostWindowJournals) + " 个窗口）。";
  return session;
}

JournalRequest JournalRequestFor(bool resume, const std::string& named) {
  JournalRequest request;
  // From UTF-8 whatever the platform's narrow code page is.
  if (!named.empty()) request.named = fs::path(std::u8string(named.begin(), named.end()));
  request.resume = resume;
  return request;
}

std::string JournalStateMessage(bool behind, const std::string& reason) {
  if (behind) {
    return "记录文件无法写入（" + reason + "）。表格继续保留在内存中，能写入时记录文件会补上。";
  }
  return "记录文件已补上，又保存着整个表格。";
}

}  // namespace qorvex
