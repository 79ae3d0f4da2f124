/*
 * Checks when a CSV field is put in quotes: for a comma, a quote or a line break, with inner
 * quotes doubled. Tabs, outer spaces, accented text and empty fields are written as they are.
 */
#include "core/csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

TEST(CsvEscapeField, QuotesCommasQuotesAndLineBreaksOnly) {
  struct Case {
    std::string field;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"Night Train", "Night Train"},
      {"", ""},
      {"Rain, Again", "\"Rain, Again\""},
      {"The \"Best\"", "\"The \"\"Best\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      // A bare carriage return ends a record for many readers: quoted too.
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"\r", "\"\r\""},
      {"tab\there", "tab\there"},
      {"  spaced  ", "  spaced  "},
      {"Café Tango", "Café Tango"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_escape_field(c.field), c.written) << c.field;
}

}  // namespace
}  // namespace orv
