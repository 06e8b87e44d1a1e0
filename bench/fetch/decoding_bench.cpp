// Memory of decoding coded replies that unpack far past the body cap ("bombs"): 50 decodings
// at once, as 50 fetch threads would run them. Reports the process's peak resident size, and the
// most it rose by in one round of 50.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fetch/content_decoding.h"
#include "fetch/fetch_internal.h"
#include "tests/support/process_levels.h"

namespace {

constexpr int kDecodings = 50;

// Starts a fresh peak from what the process really holds: freed memory goes back first, and the
// kernel then reports the largest size from here on.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

qorvex::ByteBuffer Brotli(const std::string& data, int quality, int window) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  qorvex::ByteBuffer out(size);
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size, out.data())) {
    std::abort();
  }
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

qorvex::ByteBuffer Gzip(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  qorvex::ByteBuffer out(deflateBound(&stream, data.size()) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  out.shrink_to_fit();
  deflateEnd(&stream);
  return out;
}

// A text page a little under the body cap, varied enough that it does not shrink to nothing.
std::string LargePage() {
  std::string page;
  uint32_t seed = 12345;
  while (page.size() < qorvex::kMaxBodyBytes - (64u << 10)) {
    seed = seed * 1103515245u + 12345u;
    page += "<li><a href=\"/company/" + std::to_string(seed % 100000) + "\">Company " +
            std::to_string(seed >> 8) + "</a></li>\n";
  }
  return page;
}

struct Body {
  const char* coding;
  qorvex::ByteBuffer bytes;
};

// 0: br, one meta-block announcing 16 MiB; 1: br whose ring buffer grows step by step;
// 2: gzip; 3: a br page that fits under the cap (for comparison, not a bomb).
const Body& BodyOf(int which) {
  static std::vector<Body> bodies;
  if (bodies.empty()) {
    const std::string zeros(64u << 20, '\0');
    bodies.push_back({"br", Brotli(zeros, 5, 24)});
    bodies.push_back({"br", Brotli(zeros, 1, 24)});
    bodies.push_back({"gzip", Gzip(zeros)});
    bodies.push_back({"br", Brotli(LargePage(), 5, 24)});
  }
  return bodies[which];
}

void BM_Decode50AtOnce(benchmark::State& state) {
  const Body& body = BodyOf(static_cast<int>(state.range(0)));
  int statusSeen = -1;
  long peakKb = 0;
  long riseKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const long startKb = qorvex::testing::ProcessLevels::Now().rssKb;
    state.ResumeTiming();
    std::vector<std::thread> threads;
    std::vector<int> statuses(kDecodings);
    for (int i = 0; i < kDecodings; ++i) {
      threads.emplace_back([&body, &statuses, i] {
        statuses[i] = static_cast<int>(
            qorvex::DecodeContent(body.coding, body.bytes, qorvex::kMaxBodyBytes).status);
      });
    }
    for (auto& thread : threads)
      thread.join();
    state.PauseTiming();
    const long iterationPeakKb = qorvex::testing::PeakRssKb();
    peakKb = std::max(peakKb, iterationPeakKb);
    riseKb = std::max(riseKb, iterationPeakKb - startKb);
    statusSeen = statuses[0];
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKb) / 1024.0;
  state.counters["rise_MiB"] = static_cast<double>(riseKb) / 1024.0;
  state.counters["coded_bytes"] = static_cast<double>(body.bytes.size());
  state.counters["status"] = statusSeen;
}

}  // namespace

BENCHMARK(BM_Decode50AtOnce)
    ->ArgName("body")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
