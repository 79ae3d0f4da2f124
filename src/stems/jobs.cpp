/*
 * Builds and sends the stem service's job requests and turns each outcome into parsed JSON, raw
 * bytes or an error text. Each call makes its own client with its own timeout, so nothing is
 * shared between calls. An upload goes through its stages in order, file name, file contents,
 * client, so a bad path fails before any network use. For an existing job, job_path makes the
 * path, which nb_job_call or nb_fetch_stem then puts into the request as given.
 */
#include "stems/jobs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/http/status.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "stems/client.hpp"

namespace orv::stems {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The whole file, or the text for why not: only a regular file is read (core/regular_file.hpp),
// so a FIFO or a device never holds the upload's thread.
std::expected<std::string, std::string> read_whole(const std::string& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) {
    // Tested before the message is used, so that this case gets a plain text of its own and not
    // the system's wording.
    if (is_not_regular_file(bytes.error()))
      return std::unexpected(std::string("Not a regular file"));
    return std::unexpected(bytes.error().message());
  }
  return std::move(*bytes);
}

}  // namespace

// Looks at the path's last component only, without touching the disk: "/a/b.zip" gives "b.zip",
// while "/a/" and "/a/.." give nothing.
std::optional<http::FormFields> upload_query(const JobOptions& o) {
  const fs::path path(o.path);
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return http::FormFields{
      {"filename", sanitize_utf8(name.string())},
      {"artist", o.artist},
      {"title", o.title},
      {"review", "1"},
      {"harmony", o.harmony ? "1" : "0"},
      {"quality", o.hq ? "high" : "standard"},
      {"lyric_source", o.online_lyrics ? "online" : "transcribe"},
      {"title_screen", o.title_screen.empty() ? "synthwave" : o.title_screen},
  };
}

std::expected<ordered_json, std::string> nb_submit_job(const JobOptions& o) {
  // The empty hook means that this upload cannot be abandoned, so the flag in the failure can be
  // dropped and its text kept.
  auto answer = nb_upload_job(o, {});
  if (!answer) return std::unexpected(std::move(answer.error().text));
  return std::move(*answer);
}

std::expected<ordered_json, UploadFailure> nb_upload_job(const JobOptions& o,
                                                         std::function<bool()> abandon) {
  auto fail = [](std::string text) { return std::unexpected(UploadFailure{std::move(text)}); };
  auto query = upload_query(o);
  if (!query) return fail(fmt::format("Not a file: {}", echoed(o.path)));
  auto bytes = read_whole(o.path);
  if (!bytes) return fail(fmt::format("Could not read {}: {}", echoed(o.path), bytes.error()));
  auto client = nb_http_client(std::chrono::seconds(600));
  if (!client) return fail(client.error());
  http::Request request = nb_request(http::Method::Post, "/api/jobs", o.key);
  request.query = std::move(*query);
  // The body is the whole file in memory, moved rather than copied, since an upload may be large.
  request.set_raw_body(std::move(*bytes));
  request.abandon = std::move(abandon);
  auto sent = client->send(request);
  // Must come before nb_check_sent, whose error is only a text: the abandoned flag would be lost
  // there, and `fail` leaves it false.
  if (!sent && sent.error().abandoned)
    return std::unexpected(UploadFailure{"Upload failed: " + sent.error().message, true});
  auto answer = nb_check_sent(sent, "Upload failed: ");
  if (!answer) return fail(std::move(answer.error()));
  return std::move(*answer);
}

std::expected<std::string, std::string> job_path(std::string_view job_id, std::string_view rest) {
  auto segment = nb_path_segment(job_id);
  if (!segment) return std::unexpected(segment.error());
  return fmt::format("/api/jobs/{}{}", *segment, rest);
}

std::expected<ordered_json, std::string> nb_job_call(http::Method method, const std::string& path,
                                                     std::chrono::seconds timeout,
                                                     const std::string& key,
                                                     const std::optional<ordered_json>& body) {
  auto client = nb_http_client(timeout);
  if (!client) return std::unexpected(client.error());
  http::Request request = nb_request(method, path, key);
  if (body) request.set_json_body(*body);
  return nb_send(*client, request);
}

ordered_json render_body(const RenderRequest& r) {
  ordered_json body = ordered_json::object();
  body["artist"] = r.artist;
  body["title"] = r.title;
  if (r.words) body["words"] = *r.words;
  if (r.look) {
    body["look"] = *r.look;
    body["render_video"] = r.render_video.value_or(false);
    // The explicit ordered_json gives both branches of the conditional one type, so that nullptr
    // becomes a JSON null.
    body["bg_image_base64"] = r.bg_image_base64 ? ordered_json(*r.bg_image_base64) : nullptr;
    body["logo_image_base64"] = r.logo_image_base64 ? ordered_json(*r.logo_image_base64) : nullptr;
  }
  return body;
}

bool is_stem_name(std::string_view which) {
  return which == "music" || which == "vocals" || which == "harmony";
}

std::string unknown_stem_text(std::string_view which) {
  return fmt::format("Unknown stem: {}", echoed(which));
}

std::expected<std::string, std::string> nb_fetch_stem(const std::string& path,
                                                      const std::string& key) {
  auto client = nb_http_client(std::chrono::seconds(300));
  if (!client) return std::unexpected(client.error());
  auto answer = client->send(nb_request(http::Method::Get, path, key));
  // A failed transfer is sorted by how far it got: no status is a network error, a 404 is an
  // unavailable stem, and a 200 that still ended in an error is a failed download.
  if (!answer) {
    const auto& error = answer.error();
    if (!error.status) return std::unexpected("Network error: " + error.message);
    if (*error.status < 200 || *error.status > 299)
      return std::unexpected(
          fmt::format("Stem not available (HTTP {})", http::status_display(*error.status)));
    return std::unexpected("Download failed: " + error.message);
  }
  // The status is checked on an answer without an error too, so that the error page of a 404 is
  // not handed back as the stem's bytes.
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(
        fmt::format("Stem not available (HTTP {})", http::status_display(answer->status)));
  return std::move(answer->body);
}

}  // namespace orv::stems
