/*
 * Turns a request path into a file under a root folder, finds that file's gzip copy, and reads
 * from an Accept-Encoding value whether a client takes gzip. Both public lookups go through
 * resolve, which decodes and splits the path, follows links and checks where the result lies;
 * find_static_file hands that result on to gzip_copy. accepts_gzip works on the header text alone.
 * No state is kept between calls, so a lookup sees the folder as it is at that moment.
 */
#include "server/static_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/ascii.hpp"
#include "core/url.hpp"

namespace orv::server {

namespace fs = std::filesystem;

namespace {

// True when `real` (canonical) lies inside `base` (canonical).
bool inside(const fs::path& base, const fs::path& real) {
  // Compared by path element, not by character: /srv/ui holds /srv/ui/a.js but not /srv/ui2/a.js.
  // Reaching the end of base means its elements all matched.
  auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  return b == base.end();
}

// The weight of one element of an Accept-Encoding list ("gzip;q=0.5"): its q, 1 without one,
// 0 when the q is not a number.
double element_weight(std::string_view params) {
  while (!params.empty()) {
    const auto semi = params.find(';');
    const std::string_view param = trim_ows(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || !ascii_iequals(trim_ows(param.substr(0, eq)), "q"))
      continue;
    const std::string_view value = trim_ows(param.substr(eq + 1));
    double q = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), q);
    // The number must fill the whole value: "0.5x" parses as 0.5 but leaves the x, so the weight
    // is 0.
    if (ec != std::errc() || end != value.data() + value.size()) return 0;
    return q;
  }
  return 1;
}

// A regular file's modification time; none for anything else or when it cannot be read.
std::optional<timespec> regular_file_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mtim;
}

// The folder made canonical, and the file found in it with its modification time.
struct Resolved {
  fs::path base;
  fs::path file;
  timespec written;
};

std::optional<Resolved> resolve(const fs::path& root, std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;
  const std::string decoded = percent_decode_lenient(request_path);
  // Tested after decoding, so percent-encoded forms are caught too. A NUL would otherwise cut the
  // name short in C calls such as stat.
  if (decoded.find('\\') != std::string::npos || decoded.find('\0') != std::string::npos)
    return std::nullopt;

  fs::path rel;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty()) continue;
    // An encoded slash is a real one by now, so "/a%2F..%2Fb" splits into a, .. and b and is
    // refused here.
    if (seg == "." || seg == "..") return std::nullopt;
    rel /= fs::path(std::string(seg));
  }

  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path file = base / rel;
  // For "/" rel is empty and file is the folder itself, which leads to its index.html.
  if (fs::is_directory(file, ec)) file /= "index.html";
  fs::path real = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  const auto written = regular_file_time(real);
  if (!written) return std::nullopt;
  // A link inside the folder that points outside it is refused like "..".
  if (!inside(base, real)) return std::nullopt;
  return Resolved{std::move(base), std::move(real), *written};
}

std::optional<fs::path> gzip_copy(const Resolved& plain) {
  fs::path gz = plain.file;
  // Appends to the name, giving app.js.gz, where /= would add a path element. The name is
  // canonical, so for a link the copy is looked for beside the link's target.
  gz += ".gz";
  std::error_code ec;
  fs::path real = fs::canonical(gz, ec);
  if (ec) return std::nullopt;
  const auto packed = regular_file_time(real);
  if (!packed || !inside(plain.base, real)) return std::nullopt;
  if (std::tie(packed->tv_sec, packed->tv_nsec) <
      std::tie(plain.written.tv_sec, plain.written.tv_nsec))
    return std::nullopt;
  return real;
}

}  // namespace

std::optional<fs::path> resolve_static_file(const fs::path& root, std::string_view request_path) {
  auto found = resolve(root, request_path);
  if (!found) return std::nullopt;
  return std::move(found->file);
}

std::optional<StaticFile> find_static_file(const fs::path& root, std::string_view request_path) {
  auto found = resolve(root, request_path);
  if (!found) return std::nullopt;
  auto gzip = gzip_copy(*found);
  return StaticFile{std::move(found->file), std::move(gzip)};
}

bool accepts_gzip(std::string_view accept_encoding) {
  // Two optionals keep "named with 0" apart from "not named": "gzip;q=0, *" gives gzip 0 and any
  // 1, and the gzip entry wins, so the answer is false.
  std::optional<double> gzip;
  std::optional<double> any;
  std::string_view rest = accept_encoding;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto semi = element.find(';');
    const std::string_view coding = trim_ows(element.substr(0, semi));
    const std::string_view params =
        semi == std::string_view::npos ? std::string_view{} : element.substr(semi + 1);
    if (ascii_iequals(coding, "gzip") || ascii_iequals(coding, "x-gzip"))
      gzip = std::max(gzip.value_or(0), element_weight(params));
    else if (coding == "*")
      any = std::max(any.value_or(0), element_weight(params));
  }
  return gzip.value_or(any.value_or(0)) > 0;
}

}  // namespace orv::server
