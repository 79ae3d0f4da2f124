/*
 * Parses link addresses into LinkUrl values and builds, redacts and checks the strings that go
 * with them. parse_link_url peels the text from left to right; the host goes through parse_host,
 * which picks the IPv6, opaque or domain route, and a domain ending in a number goes on to
 * parse_ipv4. Path and query are percent-encoded on the way in, so target() only has to join them.
 * The LinkUrl methods read the normalized fields and rely on that form. redact_url and
 * url_carries_token work on raw text and need no successful parse. Nothing here keeps state
 * between calls.
 */
#include "hostlink/link_url.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <vector>

#include "core/ascii.hpp"
#include "core/url.hpp"

namespace orv::hostlink {
namespace {

constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Used both to drop a port that equals the default while parsing and to put it back in
// effective_port, so the two must agree. "file" is special but has no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes treat '\' like '/', need a host (except "file"), get the domain rules for it and
// have dot segments resolved. Other schemes keep their host and path nearly as written.
bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

enum class EncodeSet { Path, Query, SpecialQuery, Opaque };

// '%' is not in any set, so escapes already present in the input pass through and are not encoded
// twice. Bytes above 0x7E are encoded one by one, so a UTF-8 character becomes several escapes.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::Opaque) return false;
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
      return true;
    case '\'':
      return set == EncodeSet::SpecialQuery;
    case '?':
    case '`':
    case '{':
    case '}':
      return set == EncodeSet::Path;
    default:
      return false;
  }
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
}

// '%' is absent here because an opaque host is not decoded and may keep its escapes;
// forbidden_domain_char adds it for hosts that have been decoded.
bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// One part of an IPv4 address: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is no number, which is what makes "1..2" fail as an address.
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // Only the prefix was there: "0x" counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_digit_value(c);
    // The base decides which digits count: "08" is read as octal and fails on the 8.
    if (d < 0 || d >= base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(d);
    // The cut-off is about 2^40, so one more multiplication by 16 still fits in 64 bits, and the
    // value returned is above the largest limit parse_ipv4 allows, 2^32.
    if (value > 0xFFFFFFFFull * 256) return value;  // already out of range; stop growing
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() freely. Empty parts
// are kept: "a..b" gives "a", "" and "b". The parts are views into `text`, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored. "example.09" counts
// as ending in a number and is then refused by parse_ipv4 instead of passing as a domain.
bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Tested apart from parse_ipv4_number because digits such as "09" are not valid octal but still
  // make the host an address.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(std::string(kInvalidIpv4));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(std::string(kInvalidIpv4));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(std::string(kInvalidIpv4));
  // The room left for the last part: 2^32 with one part, 2^24 with two, 256 with four. The size is
  // between 1 and 4 here, so the shift stays within 8 to 32 bits.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(std::string(kInvalidIpv4));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

// Going to bytes and back gives one spelling per address: "0:0:0:0:0:0:0:1" becomes "[::1]", the
// form is_loopback compares with. A zone id, as in "fe80::1%eth0", is refused.
std::expected<std::string, std::string> parse_ipv6(std::string_view inner) {
  const std::string text(inner);
  std::array<unsigned char, 16> bytes{};
  if (text.find('%') != std::string::npos || ::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
    return std::unexpected(std::string(kInvalidIpv6));
  // INET6_ADDRSTRLEN has room for the longest text form and its terminator.
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
  return fmt::format("[{}]", buffer);
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    // This also refuses a lone "[", so the substr below has both brackets to remove.
    if (!input.ends_with(']')) return std::unexpected(std::string(kInvalidIpv6));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c)))
        return std::unexpected(std::string(kInvalidDomainChar));
    std::string out;
    append_encoded(out, input, EncodeSet::Opaque);
    return out;
  }
  // Decoding comes before the checks so that an escaped delimiter is seen: "%2F" turns into '/'
  // and is refused. Lower case makes equal hosts compare equal.
  std::string domain = ascii_lower(percent_decode_lenient(input));
  if (domain.empty()) return std::unexpected(std::string(kEmptyHost));
  for (char c : domain)
    if (forbidden_domain_char(static_cast<unsigned char>(c)))
      return std::unexpected(std::string(kInvalidDomainChar));
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Path segments with "." and ".." resolved, as a browser does.
std::string normalize_path(std::string_view raw, bool special) {
  std::string text(raw);
  // Must happen before the split, so that "\a\b" yields the same segments as "/a/b".
  if (special)
    for (char& c : text)
      if (c == '\\') c = '/';
  if (!special) {
    std::string out;
    append_encoded(out, text, EncodeSet::Path);
    return out;
  }
  // The split below skips the first character, so there has to be a leading slash to skip.
  if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
  // Escaped dots count as dots, because the escapes are still in the text at this point.
  auto is_single_dot = [](std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); };
  auto is_double_dot = [](std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
           ascii_iequals(s, "%2e%2e");
  };
  std::vector<std::string> segments;
  const auto parts = split(std::string_view(text).substr(1), '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (is_double_dot(parts[i])) {
      // At the root there is nothing to remove, so "/../x" gives "/x".
      if (!segments.empty()) segments.pop_back();
      // A trailing ".." or "." names a directory, and the empty segment keeps its final slash:
      // "/a/b/.." gives "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (is_single_dot(parts[i])) {
      if (last) segments.emplace_back();
    } else {
      std::string seg;
      append_encoded(seg, parts[i], EncodeSet::Path);
      segments.push_back(std::move(seg));
    }
  }
  std::string out;
  for (const auto& seg : segments) {
    out.push_back('/');
    out += seg;
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace

bool LinkUrl::is_special() const {
  return special_scheme(scheme);
}

// Returns 0 when the scheme has no default and no port was given.
std::uint16_t LinkUrl::effective_port() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

// The path can be empty for a scheme that is not special, but a request target needs at least "/".
// A query that is present but empty still adds the '?'.
std::string LinkUrl::target() const {
  std::string out = path.empty() ? std::string("/") : path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  return out;
}

std::string LinkUrl::bare_host() const {
  if (!host) return {};
  if (host->starts_with('[') && host->ends_with(']')) return host->substr(1, host->size() - 2);
  return *host;
}

std::string LinkUrl::host_header() const {
  std::string out = host.value_or("");
  if (port) out += fmt::format(":{}", *port);
  return out;
}

// Looks at the literal only and resolves no names, so "localhost" is false. Short forms such as
// "127.1" work because parsing has already written them out as four parts.
bool LinkUrl::is_loopback() const {
  if (!host) return false;
  if (*host == "[::1]") return true;
  const std::string h = *host;
  std::array<unsigned char, 4> bytes{};
  return ::inet_pton(AF_INET, h.c_str(), bytes.data()) == 1 && bytes[0] == 127;
}

// Each step cuts its piece off `rest`, so the order matters. The fragment goes first, so that a
// '?' or '@' inside it is not taken for a query or user information. The first error ends the
// parse.
std::expected<LinkUrl, std::string> parse_link_url(std::string_view text) {
  // Surrounding C0 controls and spaces go, and tabs and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  LinkUrl url;
  std::size_t i = 0;
  if (input.empty() || !is_alpha(input[0]))
    return std::unexpected(std::string(kRelativeWithoutBase));
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.'))
    ++i;
  // Any well-formed prefix before the colon is taken as a scheme: "localhost:8080/host" parses
  // with scheme "localhost", no host and path "8080/host". Success alone therefore does not mean a
  // websocket address with a host.
  if (i >= input.size() || input[i] != ':')
    return std::unexpected(std::string(kRelativeWithoutBase));
  for (std::size_t k = 0; k < i; ++k) url.scheme.push_back(ascii_lower(input[k]));
  std::string_view rest = std::string_view(input).substr(i + 1);
  const bool special = url.is_special();

  // The fragment is never part of what is sent.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    const std::string_view stops = special ? "/\\?" : "/?";
    const std::size_t end = rest.find_first_of(stops);
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // User information is dropped, not stored. Cutting at the last '@' keeps an '@' inside a
    // password out of the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority = authority.substr(at + 1);
    std::string_view host_part = authority;
    std::string_view port_part;
    bool has_port = false;
    // The port follows the last colon outside brackets.
    bool in_brackets = false;
    // Brackets shield the colons of an IPv6 address: "[::1]:9000" splits into "[::1]" and "9000".
    // The scan stops at its first match, so "a:b:80" leaves the port text "b:80", which the digit
    // check refuses.
    for (std::size_t k = 0; k < authority.size(); ++k) {
      if (authority[k] == '[') in_brackets = true;
      if (authority[k] == ']') in_brackets = false;
      if (authority[k] == ':' && !in_brackets) {
        host_part = authority.substr(0, k);
        port_part = authority.substr(k + 1);
        has_port = true;
        break;
      }
    }
    if (host_part.empty()) {
      if (special || has_port) return std::unexpected(std::string(kEmptyHost));
    } else {
      auto host = parse_host(host_part, special);
      if (!host) return std::unexpected(host.error());
      url.host = std::move(*host);
    }
    if (has_port && !port_part.empty()) {
      if (port_part.find_first_not_of("0123456789") != std::string_view::npos)
        return std::unexpected(std::string(kInvalidPort));
      unsigned long value = 0;
      // Strips leading zeros but keeps one digit: "0080" becomes "80" and "000" becomes "0".
      const auto trimmed =
          port_part.substr(std::min(port_part.find_first_not_of('0'), port_part.size() - 1));
      auto [p, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
      if (ec != std::errc() || value > 65535) return std::unexpected(std::string(kInvalidPort));
      // A scheme without a default compares unequal to every number, so its port is kept. The
      // casts lose nothing after the range check above.
      if (default_port(url.scheme) != static_cast<std::uint16_t>(value))
        url.port = static_cast<std::uint16_t>(value);
    }
  }

  std::string_view path = rest;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    std::string query;
    append_encoded(query, rest.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    url.query = std::move(query);
  }
  url.path = normalize_path(path, special);
  return url;
}

std::string redact_url(std::string_view url) {
  static constexpr std::string_view kToken = "token=";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = url.find(kToken, from);
    if (at == std::string_view::npos) break;
    const std::size_t value = at + kToken.size();
    const std::size_t amp = url.find('&', value);
    out.append(url.substr(from, value - from));
    out += "***";
    // Without a following '&' the value runs to the end of the text, so whatever comes after it, a
    // fragment included, is left out.
    if (amp == std::string_view::npos) return out;
    from = amp;
  }
  out.append(url.substr(from));
  return out;
}

// Uses the same case-sensitive search as redact_url, so it is true exactly when that function
// would replace something. Keep the two in step.
bool url_carries_token(std::string_view url) {
  return url.find("token=") != std::string_view::npos;
}

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare below 0x20 and
    // be refused.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// A raw '&' in the token would end its value early, and redact_url would then leave the remainder
// readable.
std::string lan_host_url(std::uint16_t port, std::string_view token) {
  return fmt::format("ws://127.0.0.1:{}/host?token={}", port, percent_encode(token));
}

std::string relay_host_url(std::string_view base, const std::optional<std::string>& gig_id) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url = fmt::format("{}/ws/host", base);
  // An id that is set but empty still adds the parameter; only an unset one leaves it out.
  if (gig_id) url += "?gig_id=" + percent_encode(*gig_id);
  return url;
}

}  // namespace orv::hostlink
