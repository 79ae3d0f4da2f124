#pragma once
// The operator's pictures of the line: the line view with its rows, the turn in progress as the
// turn commands answer it, and the text by which a song counts as taken tonight.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "show/session_states.hpp"
#include "show/show_state.hpp"

namespace orv::app {

// A started turn as the operator sees it: the answer of the turn commands, and the line view's
// `in_progress`. JSON fields in member order.
struct StartedTurnView {
  std::vector<std::string> singer_names;
  std::string song_title;
  std::string song_artist;
  bool is_group = false;
  bool has_file = false;
};
nlohmann::ordered_json to_json(const StartedTurnView& view);

// The turn in progress, none between turns: the performers' present stage names (those no
// longer anywhere in the line left out), the registered file's title and artist (else the
// song's label and an empty artist), two or more performers making a group.
std::optional<StartedTurnView> in_progress_view(const show::LineShow& show,
                                                const show::SongFiles& files);

// The whole line view, keys in this order: "auto_remove_empty", "slots", "pause_queue",
// "in_progress", "show_applause", "current_applause", "hidden_avatar_accounts". `waits` holds one
// wait per slot of the line; a missing one reads as null.
nlohmann::ordered_json line_view_json(const show::LineShow& show, const show::SongFiles& files,
                                      const std::vector<std::uint32_t>& waits);

// "{artist} - {title}", each trimmed and lower-cased by Unicode rules.
std::string taken_song_text(std::string_view artist, std::string_view title);

// Starts measuring, in the background, the lengths of the songs the line will sing next (the
// turn's song, then each slot's next song) that have a registered file. Never waits.
void warm_song_lengths(const show::LineShow& show, const show::SongFiles& files,
                       const std::filesystem::path& db_path,
                       const std::optional<std::filesystem::path>& library_root);

}  // namespace orv::app
