// Which language the user reads, from the locale's environment: the first of LC_ALL,
// LC_MESSAGES and LANG that is set decides.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "text/user_locale.h"

namespace qorvex {
namespace {

// Changes the environment of the whole process, so the original values are saved first and put
// back at the end.
TEST(UserLocaleTest, TheFirstSetLocaleVariableDecides) {
  const struct {
    const char* all;
    const char* messages;
    const char* lang;
    bool chinese;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "zh_CN.UTF-8", true},
      {nullptr, nullptr, "zh_TW.Big5", true},
      {nullptr, nullptr, "en_US.UTF-8", false},
      {nullptr, nullptr, "C", false},
      {nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", false},
      {nullptr, "zh_CN.GBK", "en_US.UTF-8", true},
      {"C.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", false},
      {"zh_SG", nullptr, "de_DE", true},
      {"", "", "zh_CN.UTF-8", true},  // an empty variable counts as not set
  };
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // An optional keeps a variable that was not set apart from an empty one. The string is a copy
  // because a later setenv may invalidate the pointer from getenv.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i)
    if (const char* value = getenv(names[i])) saved[i] = value;
  for (const auto& c : cases) {
    const char* values[] = {c.all, c.messages, c.lang};
    // All three variables are set or removed for every row, so nothing carries over from the row
    // before.
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    // EXPECT rather than ASSERT matters here: an ASSERT would return on failure and skip the
    // restoring loop below.
    EXPECT_EQ(UserLanguageIsChinese(), c.chinese)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      setenv(names[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
}  // namespace qorvex
