#include <brotli/decode.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdlib>

#include "fetch/content_decoding.h"

namespace qorvex {
namespace {

// Work between two looks at the clock: at most this much coded input or decoded output.
constexpr size_t kStep = 64 * 1024;
// The decoder's fixed tables (Huffman groups, context maps) stay well under this, whatever the
// stream says.
constexpr size_t kTableRoom = 2u << 20;

// The one thing a br decoder holds that grows with the stream is its ring buffer: a power of two
// no larger than the stream's window (up to 16 MiB) that covers what was decoded so far plus the
// meta-block at hand. A stream that asks for a ring larger than the power of two over the bound
// will decode past the bound, so the ring is refused before it is touched; a bomb then costs a
// few kilobytes instead of a ring and a body's worth of output.
struct Allocations {
  size_t largest = 0;  // the most one allocation may take
  bool refused = false;
};

// Blocks this large (the ring) are mapped from the system and given back the moment they are
// freed. Left to malloc, a freed ring raises its threshold for mapping, and the next rings of 50
// decodings at once then come from arenas that keep their pages: half as much again at the peak.
constexpr size_t kMappedFrom = 256 * 1024;
// Each block starts with its size, so that freeing knows how it was taken; 16 keeps the
// alignment malloc gives.
constexpr size_t kHeader = 16;

void* Allocate(void* opaque, size_t size) {
  auto* allocations = static_cast<Allocations*>(opaque);
  if (size > allocations->largest) {
    allocations->refused = true;
    return nullptr;
  }
  void* base = nullptr;
  if (size >= kMappedFrom) {
#ifdef _WIN32
    base = VirtualAlloc(nullptr, size + kHeader, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    base =
        mmap(nullptr, size + kHeader, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) base = nullptr;
#endif
  } else {
    base = std::malloc(size + kHeader);
  }
  if (base == nullptr) return nullptr;
  *static_cast<size_t*>(base) = size;
  return static_cast<unsigned char*>(base) + kHeader;
}

void Release(void*, void* address) {
  if (address == nullptr) return;
  void* base = static_cast<unsigned char*>(address) - kHeader;
  const size_t size = *static_cast<size_t*>(base);
  if (size >= kMappedFrom) {
#ifdef _WIN32
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, size + kHeader);
#endif
  } else {
    std::free(base);
  }
}

size_t PowerOfTwoOver(size_t bytes) {
  size_t power = 1;
  while (power < bytes && power < (size_t{1} << 62))
    power <<= 1;
  return power;
}

}  // namespace

CodingRun UndoBrotli(const unsigned char* coded, size_t size, unsigned char* out, size_t room,
                     size_t maxBytes, DecodeDeadline deadline) {
  Allocations allocations;
  // Room for the ring and the few bytes the decoder keeps past its end.
  allocations.largest = std::max(PowerOfTwoOver(maxBytes), kTableRoom) + 4096;
  const size_t limit = out != nullptr ? room : maxBytes;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(Allocate, Release, &allocations);
  if (state == nullptr) return CodingRun::Failed(DecodeStatus::Corrupt, "no memory");
  struct End {
    BrotliDecoderState* state;
    ~End() { BrotliDecoderDestroyInstance(state); }
  } end{state};
  unsigned char scratch[kStep];
  CodingRun run;
  size_t read = 0;
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    if (DeadlinePassed(deadline)) {
      return CodingRun::Failed(DecodeStatus::Timeout, "br decoding out of time");
    }
    const size_t inStep = std::min(size - read, kStep);
    const size_t step = out != nullptr ? std::min(limit - run.produced, kStep) : kStep;
    const uint8_t* next = coded + read;
    size_t left = inStep;
    uint8_t* target = out != nullptr ? out + run.produced : scratch;
    size_t roomLeft = step;
    rc = BrotliDecoderDecompressStream(state, &left, &next, &roomLeft, &target, nullptr);
    read += inStep - left;
    const size_t produced = step - roomLeft;
    if (produced > limit - run.produced) {
      return CodingRun::Failed(DecodeStatus::TooLarge, "br body over the size limit");
    }
    run.produced += produced;
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;  // what follows the stream is not read
    if (rc == BROTLI_DECODER_RESULT_ERROR) {
      if (allocations.refused)
        return CodingRun::Failed(DecodeStatus::TooLarge, "br body over the size limit");
      return CodingRun::Failed(DecodeStatus::Corrupt, "not br data");
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && read == size) {
      return CodingRun::Failed(DecodeStatus::Cut, "br body cut short");
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && step == 0) {
      // Only the writing pass runs out of room: it has room for what the counting pass found.
      return CodingRun::Failed(DecodeStatus::TooLarge, "br body over the size limit");
    }
  }
  run.used = read;
  return run;
}

}  // namespace qorvex
