// 50 workers fill a table as a company search followed by detail collection does, while a view
// thread follows every change: how fast rows go in, and how long a worker ever waits for the
// table, with and without the result journal listening.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/journal_for_bench.h"
#include "results/csv.h"
#include "results/journal.h"
#include "results/result_table.h"

namespace qorvex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriters = 50;
// Each of the 50 writers adds 40 rows and, at one append and seven cell writes per row, makes 320
// timed calls, 16,000 per iteration.
constexpr int kRows = 2000;

// Follows the table the way a list view does: woken by the callback, it takes the marks and
// reads the rows they name.
class View {
 public:
  explicit View(ResultTable& table) : table_(table) {
    // The callback only raises a flag and wakes the view thread, so its caller is not held up by
    // any reading. It may fire before the thread exists: woken_ keeps the signal until Run first
    // waits.
    table_.SetChangeCallback([this] {
      {
        std::lock_guard lock(mutex_);
        woken_ = true;
      }
      wake_.notify_one();
    });
    thread_ = std::thread([this] { Run(); });
  }
  ~View() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    // The callback is taken away first, so no new wake-up is asked for while the thread ends. A
    // second call, such as the destructor's after an explicit Stop(), has already returned at the
    // joinable test.
    table_.SetChangeCallback(nullptr);
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Only once stopped.
  long WakeUps() const { return wakeUps_; }
  long RowsRead() const { return rowsRead_; }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return woken_ || stop_; });
      if (stop_) return;
      // Cleared before the changes are taken, so that one arriving during the reading sets it
      // again and brings another round. Several callbacks before this point share one round, so
      // wake-ups can be fewer than changes.
      woken_ = false;
      ++wakeUps_;
      // The callback needs this mutex, so holding it while rows are read would block whoever calls
      // it for the whole pass.
      lock.unlock();
      const TableChanges changes = table_.TakeChanges();
      if (changes.rowsRemovedOrMoved) {
        rowsRead_ += static_cast<long>(table_.Snapshot().size());
      } else {
        for (int r = changes.firstRow; r <= changes.lastRow; ++r) {
          benchmark::DoNotOptimize(table_.RowSnapshot(r));
          ++rowsRead_;
        }
      }
      lock.lock();
    }
  }

  ResultTable& table_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stop_ = false;
  // Both counts are changed by the view thread, rowsRead_ without the mutex; the join in Stop() is
  // what lets another thread read them.
  long wakeUps_ = 0;
  long rowsRead_ = 0;
  std::thread thread_;
};

// Realistic cell texts: code page 936 names and addresses are longer than the small-string
// buffer, numbers are not.
std::vector<Text> ContactCells(int row) {
  const std::string n = std::to_string(row);
  // The order follows the columns from kColumnContact on. The mobile number is padded with zeros
  // to eight digits after 138, so row 42 gives 13800000042; min keeps the subtraction from
  // wrapping for longer row numbers.
  return {"\xD5\xC5\xC8\xFD" + n,                                           // 张三
          "138" + std::string(8 - std::min<size_t>(8, n.size()), '0') + n,  // mobile
          "010-6" + n,
          "010-8" + n,
          "sales" + n + "@example.com",
          "10000" + n,
          "\xB1\xB1\xBE\xA9\xCA\xD0\xBA\xA3\xB5\xED\xC7\xF8\xD6\xD0\xB9\xD8\xB4\xE5" + n};
}

void BM_FiftyWritersWithView(benchmark::State& state) {
  const bool withView = state.range(0) != 0;
  const bool withJournal = state.range(1) != 0;
  const auto journalPath = std::filesystem::temp_directory_path() /
                           ("qorvex_bench_results_" + std::to_string(::getpid()) + ".journal");
  double longestWaitUs = 0;
  double p99Sum = 0;
  double medianSum = 0;
  double seconds = 0;
  long wakeUps = 0;
  long rowsRead = 0;
  for (auto _ : state) {
    ResultTable table;
    std::optional<View> view;
    if (withView) view.emplace(table);
    std::unique_ptr<Journal> journal;
    if (withJournal) {
      std::filesystem::remove(journalPath);
      journal = AttachedJournal(state, journalPath, table);
      if (!journal) break;
    }
    // The extra place is for the main thread, which reads the clock just before it arrives. No
    // writer can therefore touch the table before timing begins, and creating the threads is left
    // out.
    std::latch start(kWriters + 1);
    std::vector<std::vector<float>> waits(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        std::vector<float>& mine = waits[w];
        mine.reserve(kRows / kWriters * 8 + 8);
        // Times the whole call, the table's own work as well as any wait for it.
        auto timed = [&](auto call) {
          const auto begin = Clock::now();
          call();
          const std::chrono::duration<float, std::micro> took = Clock::now() - begin;
          mine.push_back(took.count());
        };
        start.arrive_and_wait();
        // Writer 3 takes rows 3, 53 and so on up to 1953, so no two writers share a row or a key.
        for (int row = w; row < kRows; row += kWriters) {
          const Text key = "qv" + std::to_string(100000 + row);
          const Text name = "\xB9\xAB\xCB\xBE" + std::to_string(row);  // 公司
          RowId id = 0;
          timed([&] { id = table.AppendCompany(key, name); });
          const std::vector<Text> cells = ContactCells(row);
          for (int c = 0; c < 7; ++c) {
            timed([&] { table.SetCellById(id, kColumnContact + c, cells[c]); });
          }
        }
      });
    }
    const auto begin = Clock::now();
    start.arrive_and_wait();
    for (auto& t : writers)
      t.join();
    const std::chrono::duration<double> elapsed = Clock::now() - begin;
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
    std::vector<float> all;
    for (const auto& mine : waits)
      all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    longestWaitUs = std::max(longestWaitUs, static_cast<double>(all.back()));
    // Of 16,000 sorted times this picks index 15,840, and the median index 8,000. Both are
    // averaged over the iterations, whereas the longest wait is the maximum across them.
    p99Sum += all[all.size() * 99 / 100];
    medianSum += all[all.size() / 2];
    if (view) {
      view->Stop();
      wakeUps += view->WakeUps();
      rowsRead += view->RowsRead();
    }
    if (table.RowCount() != kRows) state.SkipWithError("rows were lost");
    // Flushed once the time has been taken, then released before its file is removed, so the next
    // iteration starts a new one.
    if (journal && !journal->Flush()) state.SkipWithError("the journal was not written");
    journal.reset();
    std::filesystem::remove(journalPath);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["rows_per_s"] = static_cast<double>(kRows) * iterations / seconds;
  state.counters["max_writer_wait_us"] = longestWaitUs;
  state.counters["p99_writer_wait_us"] = p99Sum / iterations;
  state.counters["median_writer_wait_us"] = medianSum / iterations;
  state.counters["view_wakeups"] = static_cast<double>(wakeUps) / iterations;
  state.counters["view_rows_read"] = static_cast<double>(rowsRead) / iterations;
}
// The three runs are view alone, neither, and view with journal. Manual time uses the figure given
// to SetIterationTime, which leaves out setup, sorting and the final flush.
BENCHMARK(BM_FiftyWritersWithView)
    ->ArgNames({"view", "journal"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The export's text for a full table of 2,000 companies.
void BM_BuildCsv(benchmark::State& state) {
  ResultTable table;
  for (int row = 0; row < kRows; ++row) {
    const RowId id = table.AppendCompany("qv" + std::to_string(100000 + row),
                                         "\xB9\xAB\xCB\xBE" + std::to_string(row));  // 公司
    table.SetCellsById(id, kColumnContact, ContactCells(row));
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const Text csv = BuildCsv(table);
    bytes = csv.size();
    benchmark::DoNotOptimize(csv.data());
  }
  // The table does not change inside the loop, so the last size holds for every iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildCsv)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qorvex

BENCHMARK_MAIN();
