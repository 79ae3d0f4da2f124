/*
 * Looks up who holds a stage name; the result points into the caller's own map.
 */
#include "show/reserved_names.hpp"

#include "core/text.hpp"

namespace orv::show {

const std::string* find_reserved_name(const ReservedNames& reserved, std::string_view name) {
  auto it = reserved.holders.find(name_key(name));
  return it == reserved.holders.end() ? nullptr : &it->second;
}

}  // namespace orv::show
