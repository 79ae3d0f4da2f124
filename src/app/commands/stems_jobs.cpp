/*
 * Registers the commands that send one request about tracks, the account or a job. Plain requests
 * without a body share add_pass_through and differ only in their Route; render, stem and upload
 * have handlers of their own because they send a body, return bytes or submit a file. In each,
 * arguments are read before c.blocking, and inside it the stored key is read first, so a missing
 * key or a bad job id ends the command before a request is made.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/stems.hpp"
#include "stems/client.hpp"
#include "stems/jobs.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;
using std::chrono::seconds;

constexpr const char* kStemsJobFailed = "Nimbral task failed: {}";

// A request with the stored key to `rest` under one job, or to a fixed path.
struct Route {
  http::Method method;
  // Just the pointer is copied into the registered handler, so it must point to text that lives as
  // long as the registry, such as a literal.
  const char* rest;  // after "/api/jobs/{id}"; a whole path when the command takes no id
  // Decides both whether the jobId argument is read and whether rest is a suffix or a whole path.
  bool per_job;
};

// Registers one bodiless request. The route is captured by value, since the handler runs long
// after this call has returned. With per_job set, "/review" is joined to the job's path by
// stems::job_path, which may refuse the id; otherwise rest is used unchanged and no jobId is asked
// for.
void add_pass_through(CommandRegistry& registry, const char* name, Route route) {
  registry.task(name, kStemsJobFailed, {"db"},
                [route](CommandContext& c, DbStateCell& db) -> Result {
                  std::optional<std::string> job_id;
                  if (route.per_job) job_id = c.arg<std::string>("jobId");
                  return c.blocking([&]() -> Result {
                    auto key = stems::nb_api_key(db);
                    if (!key) return std::unexpected(key.error());
                    std::string path = route.rest;
                    // Set exactly when route.per_job is, so a fixed path such as "/api/tracks"
                    // skips this step.
                    if (job_id) {
                      auto p = stems::job_path(*job_id, route.rest);
                      if (!p) return std::unexpected(p.error());
                      path = std::move(*p);
                    }
                    return stems::nb_job_call(route.method, path, seconds(30), *key, std::nullopt);
                  });
                });
}

}  // namespace

void register_stems_job_commands(CommandRegistry& registry) {
  add_pass_through(registry, "nb_cloud_tracks", {http::Method::Get, "/api/tracks", false});
  add_pass_through(registry, "nb_cloud_account", {http::Method::Get, "/api/account", false});
  // The empty suffix addresses the job itself.
  add_pass_through(registry, "nb_cloud_job", {http::Method::Get, "", true});
  add_pass_through(registry, "nb_review_get", {http::Method::Get, "/review", true});
  add_pass_through(registry, "nb_cloud_cancel", {http::Method::Post, "/cancel", true});

  registry.task("nb_review_render", kStemsJobFailed, {"db"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  auto job_id = c.arg<std::string>("jobId");
                  stems::RenderRequest r;
                  r.artist = c.arg<std::string>("artist");
                  r.title = c.arg<std::string>("title");
                  // The optional fields stay unset when the console leaves them out, so
                  // render_body can tell an absent value from a given one.
                  r.words = c.opt<ordered_json>("words");
                  r.look = c.opt<ordered_json>("look");
                  r.render_video = c.opt<bool>("renderVideo");
                  r.bg_image_base64 = c.opt<std::string>("bgImageBase64");
                  r.logo_image_base64 = c.opt<std::string>("logoImageBase64");
                  return c.blocking([&]() -> Result {
                    auto key = stems::nb_api_key(db);
                    if (!key) return std::unexpected(key.error());
                    auto path = stems::job_path(job_id, "/render");
                    if (!path) return std::unexpected(path.error());
                    // Given 600 seconds where the pass-through requests get 30, and sent with a
                    // body.
                    return stems::nb_job_call(http::Method::Post, *path, seconds(600), *key,
                                              stems::render_body(r));
                  });
                });

  registry.task(
      "nb_cloud_stem", kStemsJobFailed, {"db"}, [](CommandContext& c, DbStateCell& db) -> Result {
        auto job_id = c.arg<std::string>("jobId");
        auto which = c.arg<std::string>("which");
        // Checked before any blocking work, because the name becomes part of the request path:
        // "/stems/" plus which.
        if (!stems::is_stem_name(which)) return std::unexpected(stems::unknown_stem_text(which));
        auto bytes = c.blocking([&]() -> std::expected<std::string, std::string> {
          auto key = stems::nb_api_key(db);
          if (!key) return std::unexpected(key.error());
          auto path = stems::job_path(job_id, "/stems/" + which);
          if (!path) return std::unexpected(path.error());
          return stems::nb_fetch_stem(*path, *key);
        });
        // The outer error is c.blocking's; the inner one covers the key, the path and the fetch.
        if (!bytes) return std::unexpected(bytes.error());
        if (!*bytes) return std::unexpected(bytes->error());
        // A byte buffer, not JSON: the shell hands it over as the raw answer.
        return ordered_json::binary(std::vector<std::uint8_t>((*bytes)->begin(), (*bytes)->end()));
      });

  registry.task("nb_cloud_upload", kStemsJobFailed, {"db"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  stems::JobOptions o;
                  o.path = c.arg<std::string>("filePath");
                  // For the optional fields an absent argument and an empty or false one come out
                  // the same; only filePath is required.
                  o.artist = c.opt<std::string>("artist").value_or("");
                  o.title = c.opt<std::string>("title").value_or("");
                  o.harmony = c.opt<bool>("harmony").value_or(false);
                  o.hq = c.opt<bool>("hq").value_or(false);
                  o.online_lyrics = c.opt<bool>("onlineLyrics").value_or(false);
                  o.title_screen = c.opt<std::string>("titleScreen").value_or("");
                  return c.blocking([&]() -> Result {
                    auto key = stems::nb_api_key(db);
                    if (!key) return std::unexpected(key.error());
                    // The key is filled in last, on the blocking pool, into the options captured
                    // by reference. Nothing is submitted when it can't be read.
                    o.key = std::move(*key);
                    return stems::nb_submit_job(o);
                  });
                });
}

}  // namespace orv::app
