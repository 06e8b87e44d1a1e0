// TextBetween with arbitrary markers: a result is the source's own bytes, standing right after
// the first begin marker found at a character stop and right before the first end marker at a
// stop after it.
#include "tests/fuzz/fuzz_support.h"
#include "text/text.h"

namespace qorvex::fuzz {
namespace {

// "#引号" in a marker stands for a double quote.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

void Check(std::string_view source, std::string_view begin, std::string_view end, int start,
           bool caseSensitive) {
  const Text result = TextBetween(source, begin, end, start, caseSensitive);
  const bool ignoreCase = !caseSensitive;
  const Text b = ReplaceAll(begin, kQuotePlaceholder, "\"");
  const Text e = ReplaceAll(end, kQuotePlaceholder, "\"");

  const int p = FindText(source, b, start, ignoreCase);
  if (p < 0) {
    FUZZ_CHECK(result.empty());
    return;
  }
  const size_t after = static_cast<size_t>(p) - 1 + b.size();
  if (e.empty()) {
    // An empty end marker is found at position 1, never after the begin marker.
    FUZZ_CHECK(result.empty());
    return;
  }
  const int q = FindText(source, e, static_cast<int>(after) + 1, ignoreCase);
  if (q < 0) {
    FUZZ_CHECK(result.empty());
    return;
  }
  FUZZ_CHECK(static_cast<size_t>(q) - 1 >= after);
  const size_t length = static_cast<size_t>(q) - 1 - after;
  FUZZ_CHECK(result == source.substr(after, length));
  FUZZ_CHECK(MatchesAt(source, static_cast<size_t>(p) - 1, b, ignoreCase));
  FUZZ_CHECK(MatchesAt(source, static_cast<size_t>(q) - 1, e, ignoreCase));
  // The end marker is the first one the walk from the begin marker's end meets.
  for (size_t i = after; i + 1 < static_cast<size_t>(q); i += CharWidth(source, i)) {
    FUZZ_CHECK(!MatchesAt(source, i, e, ignoreCase));
  }
}

}  // namespace

void FuzzOne(Input& in) {
  const int start = in.SmallInt();
  const bool caseSensitive = in.Flag();
  const std::string begin = in.Field();
  const std::string end = in.Field();
  const std::string source = in.RestAsText();
  Check(source, begin, end, start, caseSensitive);
  Check(source, begin, end, 0, false);
}

}  // namespace qorvex::fuzz
