/*
 * Sends a zip's .cdg bytes to the service, puts the answer in their place and writes the archive
 * anew with members named after the zip. nb_retitle_zip does this under the zip's lock, from the
 * first read to the final rename, holding the members in memory meanwhile.
 * nb_retitled_member_names works out the names without touching a file. spawn_retitle and
 * nb_rename_retitles start the job for callers that do not wait for its result.
 */
#include "stems/retitle.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/ascii.hpp"
#include "core/http/status.hpp"
#include "core/text.hpp"
#include "stems/client.hpp"
#include "stems/keyed_locks.hpp"
#include "zip/zip_members.hpp"
#include "zip/zip_writer.hpp"

namespace orv::stems {

namespace fs = std::filesystem;

namespace {

// Both parts stay empty when a name has no usable last part, as with "dir/" or "..". A missing ext
// means there was no dot to split at, while "a." gives an ext that is present but empty.
struct NameParts {
  std::string stem;
  std::optional<std::string> ext;  // lower-cased ASCII
};

// Splits after the last slash of either kind, so "disc/Song.CDG" gives "Song" and "cdg". A leading
// dot is not a separator: ".cdg" is all stem and has no extension.
NameParts split_member_name(std::string_view name) {
  const std::string text = sanitize_utf8(name);
  const auto slash = text.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "..") return {};
  const auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return {last, std::nullopt};
  return {last.substr(0, dot), ascii_lower(std::string_view(last).substr(dot + 1))};
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool taken(const std::vector<std::string>& names, std::string_view candidate) {
  for (const auto& n : names)
    if (ascii_iequals(n, candidate)) return true;
  return false;
}

// At most `limit` characters of `text` (read leniently as UTF-8).
std::string first_chars(std::string_view text, std::size_t limit) {
  const std::string clean = sanitize_utf8(text);
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i < clean.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at the
    // first byte of the character after the limit, so the cut never splits one: with limit 2,
    // "aéb" keeps three bytes, "aé".
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) == 0x80) continue;
    if (count == limit) break;
    ++count;
  }
  return clean.substr(0, i);
}

void write_stderr_line(const std::string& line) {
  // Line and newline go out in one call, so output from another thread cannot come between them.
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace

KeyedLocks& nb_zip_locks() {
  static KeyedLocks locks;
  return locks;
}

// Works on the text of the path alone: "lib/./a.zip" and "lib/x/../a.zip" both become "lib/a.zip"
// and share one lock.
std::string nb_zip_lock_key(const fs::path& zip) {
  return zip.lexically_normal().string();
}

// The result has one name for each input, in the same order; nb_retitle_zip pairs them by index. A
// renamed member loses its folder, while a kept one is passed on byte for byte.
std::vector<std::string> nb_retitled_member_names(const std::vector<std::string>& names,
                                                  std::string_view new_base) {
  std::vector<NameParts> parts;
  parts.reserve(names.size());
  for (const auto& n : names) parts.push_back(split_member_name(n));
  std::optional<std::string> old_base;
  for (const auto& p : parts) {
    // The first .cdg in archive order gives the old base name, which the other stems are compared
    // with.
    if (p.ext == "cdg") {
      old_base = p.stem;
      break;
    }
  }
  auto renamed = [&](const NameParts& p) {
    // With an empty new_base no member is renamed.
    return !new_base.empty() && (p.ext == "cdg" || p.ext == "mp3" || p.ext == "txt");
  };

  std::vector<std::string> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const NameParts& p = parts[i];
    if (!renamed(p) || !p.ext) {  // a renamed member has its extension
      out.push_back(names[i]);
      continue;
    }
    std::string suffix;
    // What follows the old base is carried over: with old base "Old" and new base "New",
    // "Old(vocals).mp3" becomes "New(vocals).mp3". A stem that does not start with the old base
    // gets no suffix.
    if (old_base && ascii_istarts_with(p.stem, *old_base)) suffix = p.stem.substr(old_base->size());
    const std::string base = std::string(new_base) + suffix;
    std::string candidate = base + "." + *p.ext;
    // Audio members with unrelated stems all arrive at the same name. For new base "New", four of
    // them become "New.mp3", "New(vocals).mp3", "New(harmony).mp3" and "New(2).mp3".
    if (*p.ext == "mp3" && i > 0 && taken(out, candidate)) {
      candidate = base + "(vocals).mp3";
      if (taken(out, candidate)) candidate = base + "(harmony).mp3";
      // A fourth audio member of one song: the first number free among the names so far and
      // the names other members keep.
      auto kept_later = [&](std::string_view name) {
        // Names kept by earlier members are already in out, so only the later ones need a look.
        for (std::size_t j = i + 1; j < names.size(); ++j)
          if (!renamed(parts[j]) && ascii_iequals(names[j], name)) return true;
        return false;
      };
      for (int n = 2; taken(out, candidate) || kept_later(candidate); ++n)
        candidate = fmt::format("{}({}).mp3", base, n);
    }
    out.push_back(std::move(candidate));
  }
  return out;
}

std::expected<void, std::string> nb_retitle_zip(std::string_view key, const fs::path& zip,
                                                std::string_view artist, std::string_view title,
                                                std::string_view code) {
  // Held to the end of the function, network call included, so a second run on the same zip reads
  // what this one wrote.
  auto hold = nb_zip_locks().hold(nb_zip_lock_key(zip));

  auto members = zip::read_zip_members(zip);
  if (!members) return std::unexpected(members.error());
  std::optional<std::size_t> cdg;
  for (std::size_t i = 0; i < members->size(); ++i) {
    if (ascii_iends_with((*members)[i].first, ".cdg")) {
      cdg = i;
      break;
    }
  }
  if (!cdg) return std::unexpected(std::string(kNoCdgMember));
  // A reference into members, so the list must not grow or shrink while it is in use.
  auto& cdg_bytes = (*members)[*cdg].second;

  auto client = nb_http_client(std::chrono::seconds(300));
  if (!client) return std::unexpected(client.error());
  http::Request request = nb_request(http::Method::Post, "/api/retitle", key);
  request.query = {
      {"artist", std::string(artist)}, {"title", std::string(title)}, {"code", std::string(code)}};
  request.set_raw_body(std::string(cdg_bytes.begin(), cdg_bytes.end()));
  auto response = client->send(request);
  if (!response) {
    const auto& err = response.error();
    // No status means that no HTTP answer arrived at all.
    if (!err.status) return std::unexpected(fmt::format("Network error: {}", err.message));
    if (*err.status < 200 || *err.status > 299)
      return std::unexpected(
          fmt::format("retitle failed (HTTP {}): ", http::status_display(*err.status)));
    return std::unexpected(err.message);
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("retitle failed (HTTP {}): {}",
                                       http::status_display(response->status),
                                       first_chars(response->body, 200)));
  // The new screen must take up exactly as many bytes as the old one. This is checked before
  // anything is written, so a mismatch costs nothing on disk.
  if (response->body.size() != cdg_bytes.size())
    return std::unexpected(std::string(kCdgLengthMismatch));
  cdg_bytes.assign(response->body.begin(), response->body.end());

  std::vector<std::string> names;
  names.reserve(members->size());
  for (const auto& m : *members) names.push_back(m.first);
  const auto new_names =
      nb_retitled_member_names(names, split_member_name(zip.filename().string()).stem);
  std::vector<zip::ZipInput> inputs;
  inputs.reserve(members->size());
  for (std::size_t i = 0; i < members->size(); ++i) {
    auto& bytes = (*members)[i].second;
    inputs.push_back({new_names[i], std::string(bytes.begin(), bytes.end())});
    bytes = {};
  }

  fs::path tmp = zip;
  // "Song.zip" becomes "Song.zip.tmp" in the same folder, which keeps the final rename within one
  // file system.
  tmp.replace_extension("zip.tmp");
  std::error_code ec;
  // Under the zip's lock a temporary file can only be left over from a run that was killed.
  fs::remove(tmp, ec);
  if (auto written = zip::write_zip_file(tmp, inputs, std::chrono::system_clock::now()); !written)
    return std::unexpected(written.error());
  fs::rename(tmp, zip, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(ec.message());
  }
  return {};
}

void spawn_retitle(const Spawner& spawn, std::string key, RetitleOrder order, std::string after) {
  // The strings are moved into the task because it may run after the caller has returned.
  spawn([key = std::move(key), order = std::move(order), after = std::move(after)] {
    auto done = nb_retitle_zip(key, order.zip, order.artist, order.title, order.code);
    if (!done)
      write_stderr_line(fmt::format("Nimbral retitle after {} failed: {}", after, done.error()));
  });
}

RetitleLauncher nb_rename_retitles(fs::path db_path, Spawner spawn) {
  return [db_path = std::move(db_path), spawn = std::move(spawn)](RetitleOrder order) {
    // The key is read for each order, so one set after the launcher was made is still picked up.
    auto key = nb_read_api_key(db_path);
    if (!key) return;
    spawn_retitle(spawn, std::move(*key), std::move(order), "rename");
  };
}

}  // namespace orv::stems
