#pragma once
// One command call as a shell delivers it: the name, the body (JSON arguments or raw bytes),
// the request headers, the calling window, and the reply handle.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/shell/reply.hpp"

namespace orv::shell {

// Header names are lower case.
using Headers = std::vector<std::pair<std::string, std::string>>;

class Body {
 public:
  Body() = default;  // JSON null
  // The whole document as the body.
  static Body from_json(json::Document doc);
  // One value inside `doc` (the "args" of a socket message) as the body.
  static Body from_json(json::Document doc, const json::Value* part);
  static Body from_bytes(std::string bytes);

  bool is_raw() const { return raw_; }
  // The JSON body (null for a raw body or an empty one).
  const json::Value& json() const;
  // The document that holds json(); its text gives a value's source form.
  const json::Document& document() const { return doc_; }
  std::string_view bytes() const { return bytes_; }

 private:
  bool raw_ = false;
  json::Document doc_;
  const json::Value* value_ = nullptr;  // into doc_, stable across moves
  std::string bytes_;
};

struct Call {
  std::string name;
  Body body;
  Headers headers;
  std::string window = "main";
  Reply reply;

  // The first header of that (lower-case) name.
  const std::string* header(std::string_view name) const;
};

}  // namespace orv::shell
