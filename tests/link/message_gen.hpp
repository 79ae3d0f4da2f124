#pragma once
// Random values of every message variant, for the round-trip and random-input tests. Records are
// filled field by field through Boost.PFR, so a new variant needs nothing here.
#include <boost/pfr.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orv::link::linktest {

class MessageGen {
 public:
  explicit MessageGen(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }

  // Well-formed UTF-8 of any code point class, with the characters JSON must escape mixed in.
  std::string text() {
    static const char* const pieces[] = {"a",  "Z",  " ",  "\"", "\\",   "/",    "\b",
                                         "\f", "\n", "\r", "\t", "\x01", "\x1f", "\x7f",
                                         "é",  "—",  "€",  "🎤",  "\0",   "msg-", "null"};
    std::string s;
    const auto n = below(9);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (below(4) == 0) {
        append_code_point(s, random_code_point());
      } else {
        const char* p = pieces[below(std::size(pieces))];
        if (*p == 0)
          s.push_back('\0');
        else
          s += p;
      }
    }
    return s;
  }

  template <class T>
  void fill(T& x) {
    if constexpr (std::is_same_v<T, std::string>) {
      x = text();
    } else if constexpr (std::is_same_v<T, bool>) {
      x = below(2) == 1;
    } else if constexpr (std::is_integral_v<T>) {
      x = integer<T>();
    } else if constexpr (IsOptional<T>::value) {
      if (below(3) == 0) {
        x.reset();
      } else {
        x.emplace();
        fill(*x);
      }
    } else if constexpr (IsVector<T>::value) {
      x.resize(below(4));
      for (auto& e : x) fill(e);
    } else {
      boost::pfr::for_each_field(x, [this](auto& f) { fill(f); });
    }
  }

  // A value of alternative `index` of the variant V.
  template <class V>
  V message(std::size_t index) {
    return make<V>(index, std::make_index_sequence<std::variant_size_v<V>>{});
  }

 private:
  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};
  template <class T>
  struct IsVector : std::false_type {};
  template <class T, class A>
  struct IsVector<std::vector<T, A>> : std::true_type {};

  template <class V, std::size_t... I>
  V make(std::size_t index, std::index_sequence<I...>) {
    V v;
    ((index == I ? (fill(v.template emplace<I>()), 0) : 0), ...);
    return v;
  }

  template <class T>
  T integer() {
    using L = std::numeric_limits<T>;
    switch (below(4)) {
      case 0:
        return L::min();
      case 1:
        return L::max();
      case 2:
        return static_cast<T>(below(10));
      default:
        return static_cast<T>(rng_());
    }
  }

  std::uint32_t random_code_point() {
    for (;;) {
      const std::uint32_t cp = static_cast<std::uint32_t>(below(0x110000));
      if (cp < 0xD800 || cp > 0xDFFF) return cp;
    }
  }

  static void append_code_point(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::mt19937_64 rng_;
};

}  // namespace orv::link::linktest
