#pragma once
// Stage names that hosts of this installation reserved for their accounts.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv::show {

struct ReservedNames {
  std::vector<std::string> names;              // as the hosts entered them
  std::map<std::string, std::string> holders;  // folded name -> account id holding it
};

// The account holding a stage name (looked up by its fold), or null.
const std::string* find_reserved_name(const ReservedNames& reserved, std::string_view name);

}  // namespace orv::show
