// Text bound for a console whose line breaks are the program's own: each line is escaped,
// the breaks between them stay.
#include "log/terminal_safe.h"

#include <gtest/gtest.h>

#include <string>

TEST(TerminalSafeLines, EscapesEachLineAndKeepsTheLineFeedsBetweenThem) {
  const struct {
    std::string text;
    std::string safe;
  } cases[] = {
      {"one line", "one line"},
      {"{\n    \"a\": 1\n}", "{\n    \"a\": 1\n}"},
      {"\n\n", "\n\n"},
      // A carriage return is no line break of the program's: it would rewrite the line.
      {"x\r\ny", "x\\x0d\ny"},
      {"\"\x7f\xc2\x9b" "31m\"\n\"\x9b" "2J\xc2\x9d\"", "\"\\x7f\\xc2\\x9b31m\"\n\"\\x9b2J\\xc2\\x9d\""},
      {"\"\xc3\xa9 \xf0\x9f\x8e\xb5\"\n", "\"\xc3\xa9 \xf0\x9f\x8e\xb5\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::log::terminal_safe_lines(c.text), c.safe);
}
