#pragma once
// Quoting one field of a CSV file (the songbook, the history exports): a field that holds a
// comma, a double quote, a line feed or a carriage return is enclosed in double quotes with its
// own double quotes doubled; any other field is written as it is.
#include <string>
#include <string_view>

namespace orv {

std::string csv_escape_field(std::string_view field);

}  // namespace orv
