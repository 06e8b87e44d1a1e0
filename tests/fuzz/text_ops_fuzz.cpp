// The text operations on arbitrary code page 936 bytes: searches land on real matches at
// character stops, splits join back to the text, replacing a text by itself changes nothing,
// and the cutting and case operations keep their lengths.
#include <algorithm>
#include <cmath>

#include "tests/fuzz/fuzz_support.h"
#include "text/text.h"

namespace qorvex::fuzz {
namespace {

void CheckFind(std::string_view text, std::string_view sought, int start, bool ignoreCase) {
  const int found = FindText(text, sought, start, ignoreCase);
  const size_t len = text.size();
  const size_t from = start > 1 ? static_cast<size_t>(start) - 1 : 0;
  if (from >= len) {
    FUZZ_CHECK(found == -1);
    return;
  }
  if (sought.empty()) {
    FUZZ_CHECK(found == 1);
    return;
  }
  // The first stop of the walk from `from` where the sought bytes stand, before too few bytes
  // are left. A cut-off last character is a stop too: it is tried, then the walk ends.
  int expected = -1;
  for (size_t i = from; i < len; i += CharWidth(text, i)) {
    if (len - i < sought.size()) break;
    if (MatchesAt(text, i, sought, ignoreCase)) {
      expected = static_cast<int>(i) + 1;
      break;
    }
  }
  FUZZ_CHECK(found == expected);
  if (found > 0) {
    FUZZ_CHECK(MatchesAt(text, static_cast<size_t>(found) - 1, sought, ignoreCase));
    FUZZ_CHECK(IsStop(text, from, static_cast<size_t>(found) - 1));
  }
}

void CheckSplit(std::string_view text, std::string_view separator) {
  const TextList items = SplitText(text, separator);
  if (text.empty()) {
    FUZZ_CHECK(items.empty());
    return;
  }
  if (separator.empty()) {
    FUZZ_CHECK(items.size() == 1 && items[0] == text);
    return;
  }
  Text joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += separator;
    joined += items[i];
  }
  // A trailing separator leaves no empty last item, so it is the one thing the join lacks.
  const bool same = joined == text;
  const bool trailing = ConcatText({joined, separator}) == text;
  FUZZ_CHECK(same || trailing);
  FUZZ_CHECK(!items.empty());
}

void CheckReplace(std::string_view text, std::string_view sought, std::string_view replacement) {
  const Text same = ReplaceAll(text, sought, sought);
  if (same != text) {
    // The one allowed loss: a cut-off last character reached by a walk for a one-byte text
    // (the walk goes on right after each match, so where its stops lie depends on the matches).
    FUZZ_CHECK(sought.size() == 1);
    FUZZ_CHECK(!text.empty() && IsLead(text.back()));
    FUZZ_CHECK(same == text.substr(0, text.size() - 1));
  }
  const Text replaced = ReplaceAll(text, sought, replacement);
  if (!sought.empty() && FindText(text, sought, 1, false) < 0) {
    // Nothing matched: at most a cut-off last byte is gone.
    FUZZ_CHECK(replaced == text || replaced == text.substr(0, text.size() - 1));
  }
  if (!sought.empty() && replacement.empty()) FUZZ_CHECK(replaced.size() <= text.size());
}

void CheckSpacesAndCase(std::string_view text) {
  const Text bare = RemoveAllSpaces(text);
  FUZZ_CHECK(bare.size() <= text.size());
  for (size_t i = 0; i < bare.size(); i += CharWidth(bare, i)) {
    FUZZ_CHECK(bare[i] != ' ');
    FUZZ_CHECK(!(bare[i] == '\xA1' && i + 1 < bare.size() && bare[i + 1] == '\xA1'));
    FUZZ_CHECK(!(IsLead(bare[i]) && i + 1 == bare.size()));
  }
  FUZZ_CHECK(RemoveAllSpaces(bare) == bare);
  FUZZ_CHECK(IsBlank(text) == bare.empty());

  const Text upper = ToUpper(text);
  const Text lower = ToLower(text);
  FUZZ_CHECK(upper.size() == text.size() && lower.size() == text.size());
  FUZZ_CHECK(ToLower(upper) == lower);
  FUZZ_CHECK(ToUpper(lower) == upper);
  FUZZ_CHECK(CompareText(text, text) == 0);
}

void CheckCuts(std::string_view text, int a, int b) {
  const int len = TextLength(text);
  FUZZ_CHECK(len == static_cast<int>(text.size()));
  const Text left = TextLeft(text, a);
  FUZZ_CHECK(left.size() == static_cast<size_t>(std::clamp(a, 0, len)));
  FUZZ_CHECK(text.substr(0, left.size()) == left);
  const Text right = TextRight(text, a);
  FUZZ_CHECK(right.size() == static_cast<size_t>(std::clamp(a, 0, len)));
  FUZZ_CHECK(text.substr(text.size() - right.size()) == right);
  const Text mid = TextMid(text, a, b);
  if (a < 1 || a > len || b <= 0) {
    FUZZ_CHECK(mid.empty());
  } else {
    FUZZ_CHECK(mid == text.substr(static_cast<size_t>(a) - 1, static_cast<size_t>(b)));
  }
  const Text cut = ReplaceAt(text, a, b);
  FUZZ_CHECK(cut.size() <= text.size());
}

void CheckNumber(std::string_view text) {
  const double v = ToNumber(text);
  const int32_t n = ToInteger(v);
  if (std::isfinite(v) && std::fabs(v) < 2147483647.0) {
    FUZZ_CHECK(n == static_cast<int32_t>(std::trunc(v)));
  }
  FUZZ_CHECK(!IntegerToText(n).empty());
  FUZZ_CHECK(!RealToText(v).empty());
}

}  // namespace

void FuzzOne(Input& in) {
  const int start = in.SmallInt();
  const int count = in.SmallInt();
  const bool ignoreCase = in.Flag();
  const std::string sought = in.Field();
  const std::string other = in.Field();
  const std::string text = in.RestAsText();

  CheckFind(text, sought, start, ignoreCase);
  CheckFind(text, sought, 0, !ignoreCase);
  CheckSplit(text, sought);
  CheckReplace(text, sought, other);
  CheckSpacesAndCase(text);
  CheckCuts(text, start, count);
  CheckNumber(text);
}

}  // namespace qorvex::fuzz
