// Exporting a large table to a file: wall time and the memory the export itself takes on top of
// the table (peak resident size during the export less the size before it), for several row
// counts so that growth with the row count shows. Plain program: run it as
//   bench_export [rows...]
// (default 25000 50000 100000). Arguments that are not numbers are ignored, so scripts/bench can
// pass benchmark flags to every program.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "results/csv.h"
#include "results/export.h"
#include "results/result_table.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRepeats = 3;

// A row as detail collection leaves it: every cell filled, names and addresses in code page 936.
void FillTable(ResultTable& table, int rows) {
  const Text company = "\xC9\xEE\xDB\xDA\xCA\xD0\xBF\xC6\xBC\xBC\xD3\xD0\xCF\xDE\xB9\xAB\xCB\xBE";
  const Text person = "\xD5\xC5\xC8\xFD";  // 张三
  const Text address =
      "\xB9\xE3\xB6\xAB\xCA\xA1\xC9\xEE\xDB\xDA\xCA\xD0\xC4\xCF\xC9\xBD\xC7\xF8\xBF\xC6\xBC\xBC"
      "\xD4\xB0\xD6\xD0\xC7\xF8";
  for (int row = 0; row < rows; ++row) {
    const std::string n = std::to_string(row);
    const RowId id = table.AppendCompany("qv" + std::to_string(1000000 + row), company + n);
    table.SetCellsById(id, kColumnContact,
                       {person, "138" + std::to_string(10000000 + row), "0755-8" + n, "0755-6" + n,
                        "sales" + n + "@example.cn", std::to_string(100000000 + row * 7),
                        address + n + "\xBA\xC5"});
  }
}

// Resident sizes of this process in KiB, from the kernel's own accounting.
long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Lets VmHWM start again from the present size.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

struct Measure {
  double seconds = 0;
  long extraKiB = -1;  // -1 when the peak could not be reset
  uintmax_t fileBytes = 0;
};

template <typename Export>
Measure Run(const fs::path& path, Export&& write) {
  Measure best;
  best.seconds = 1e9;
  for (int i = 0; i < kRepeats; ++i) {
    std::error_code ignored;
    fs::remove(path, ignored);
    // Freed memory that is still resident would let the export grow unseen.
    malloc_trim(0);
    const bool reset = ResetPeak();
    const long before = StatusKiB("VmRSS");
    const auto start = Clock::now();
    const WriteResult result = write(path.string());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = StatusKiB("VmHWM");
    if (!result) {
      std::fprintf(stderr, "export failed: %s\n", result.reason.c_str());
      std::exit(1);
    }
    best.seconds = std::min(best.seconds, seconds);
    if (reset) best.extraKiB = std::max(best.extraKiB, peak - before);
    best.fileBytes = fs::file_size(path);
  }
  return best;
}

void Print(const char* format, int rows, const Measure& m) {
  std::printf("%-5s %8d rows  %8.1f ms  export memory %8ld KiB  file %10ju bytes\n", format, rows,
              m.seconds * 1000, m.extraKiB, m.fileBytes);
  std::fflush(stdout);
}

}  // namespace
}  // namespace qorvex

int main(int argc, char** argv) {
  using namespace qorvex;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const long n = std::strtol(argv[i], &end, 10);
    if (end != argv[i] && *end == '\0' && n > 0) counts.push_back(static_cast<int>(n));
  }
  if (counts.empty()) counts = {25000, 50000, 100000};

  const fs::path folder =
      fs::temp_directory_path() / ("qorvex-bench-export-" + std::to_string(getpid()));
  fs::create_directories(folder);
  for (const int rows : counts) {
    ResultTable table;
    FillTable(table, rows);
    Print("csv", rows, Run(folder / "out.csv", [&](const std::string& path) {
            return WriteCsvFile(table, path);
          }));
    Print("xlsx", rows, Run(folder / "out.xlsx", [&](const std::string& path) {
            return WriteExport(table, path, ExportFormat::Xlsx);
          }));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
