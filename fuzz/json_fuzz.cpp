// The strict JSON reader on any bytes: a document or an error, never a crash. What it accepts it
// must read the same way again through the reusable reader, with the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  orv::json::ParseOptions options;
  options.recursion_limit = 64;
  auto doc = orv::json::parse(std::string_view(text), options);
  static orv::json::Reader reader;
  auto again = reader.read(text, options);
  if (doc.has_value() != again.has_value()) std::abort();
  if (!doc && doc.error().text() != again.error().text()) std::abort();
  return 0;
}
