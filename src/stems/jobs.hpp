#pragma once
// The stem service's job routes: the upload of a new job, and the pass-through of tracks,
// account, one job, its review, cancel, render and stems. Ids placed in a path go through
// `id_path_segment`, so no id can reach another route with the key.
#include <chrono>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/client.hpp"

namespace orv::stems {

struct JobOptions {
  std::string key;
  std::string path;
  std::string artist;
  std::string title;
  std::string title_screen;  // empty: "synthwave"
  bool harmony = false;
  bool hq = false;
  bool online_lyrics = false;
};

// The upload's query: filename, artist, title, review, harmony, quality, lyric_source,
// title_screen, in this order. None when the path has no file name.
std::optional<http::FormFields> upload_query(const JobOptions& options);

// Reads the file and POSTs it as the raw body of a new job (600 s). Answers the service's JSON.
std::expected<nlohmann::ordered_json, std::string> nb_submit_job(const JobOptions& options);

struct UploadFailure {
  std::string text;
  // Ended by the caller's hook while the file was still going out: the service made no job of
  // it, and there is no failure to report.
  bool abandoned = false;
};
// `nb_submit_job`, abandoned when `abandon` answers true before the whole file has been sent.
// Once it has, the service's answer is awaited: it may already have made the job.
std::expected<nlohmann::ordered_json, UploadFailure> nb_upload_job(const JobOptions& options,
                                                                   std::function<bool()> abandon);

// One pass-through request: GET or POST of `path` with the key and an optional JSON body.
std::expected<nlohmann::ordered_json, std::string> nb_job_call(
    http::Method method, const std::string& path, std::chrono::seconds timeout,
    const std::string& key, const std::optional<nlohmann::ordered_json>& body);

// "/api/jobs/{id}" followed by `rest` ("", "/review", "/cancel", ...), the id as one segment.
std::expected<std::string, std::string> job_path(std::string_view job_id, std::string_view rest);

struct RenderRequest {
  std::string artist;
  std::string title;
  std::optional<nlohmann::ordered_json> words;
  std::optional<nlohmann::ordered_json> look;
  std::optional<bool> render_video;
  std::optional<std::string> bg_image_base64;
  std::optional<std::string> logo_image_base64;
};
// artist, title, words when given; with a look also render_video (false when absent) and the
// two images (null when absent). Without a look none of the last four is sent.
nlohmann::ordered_json render_body(const RenderRequest& request);

// "music", "vocals" or "harmony", exactly.
bool is_stem_name(std::string_view which);
std::string unknown_stem_text(std::string_view which);

// The stem's bytes (300 s): a status outside 2xx is "Stem not available (HTTP {})".
std::expected<std::string, std::string> nb_fetch_stem(const std::string& path,
                                                      const std::string& key);

}  // namespace orv::stems
