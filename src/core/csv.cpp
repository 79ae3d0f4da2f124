#include "core/csv.hpp"

namespace orv {

std::string csv_escape_field(std::string_view field) {
  // A bare carriage return is quoted too: readers that treat it as a line end would otherwise
  // split the record.
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size() + 2);
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace orv
