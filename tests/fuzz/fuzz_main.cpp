// The fuzzer's entry point, the same for every target: the bytes go to the target's FuzzOne.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorvex::fuzz::Input in(data, size);
  qorvex::fuzz::FuzzOne(in);
  return 0;
}
