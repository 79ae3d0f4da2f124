// Putting one queued solo request on stage at once, ahead of the whole line.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "app/commands/requests.hpp"
#include "app/commands/requests_parts.hpp"
#include "app/commands/turns.hpp"
#include "rotation/pauses.hpp"
#include "rotation/pocket_order.hpp"
#include "rotation/turns.hpp"

namespace orv::app {

using rotation::Line;
using rotation::LineSong;

namespace {

// The request is a group song: a block's own song, or a song held by two or more entries.
bool is_group_request(const Line& line, const Uuid& request) {
  int holders = 0;
  for (const auto* list : {&line.slots, &line.pause_queue}) {
    for (const auto& slot : *list) {
      if (const auto* block = slot.block(); block && block->song.request_id == request) return true;
      for (const auto& entry : slot.entries())
        for (const auto& song : entry.pocket)
          if (song.request_id == request) {
            ++holders;
            break;
          }
    }
  }
  return holders >= 2;
}

// The singer standing at the head of the line, unless that slot holds `chosen`, is a block
// without seats, or there is no slot.
std::optional<Uuid> previous_head(const Line& line, const Uuid& chosen) {
  if (line.slots.empty()) return std::nullopt;
  const auto& head = line.slots.front();
  if (head.holds(chosen)) return std::nullopt;
  const auto entries = head.entries();
  if (entries.empty()) return std::nullopt;
  return entries.front().singer;
}

constexpr int kPlayNowAttempts = 3;

// The file and the saved key and tempo the request would play with, from the line as it stands.
TrackInputs play_now_inputs(const show::LineShow& show, TurnStates& s, const Uuid& request) {
  TrackInputs inputs;
  const auto holder = rotation::find_request_in_line(show.line, request);
  if (!holder) return inputs;
  {
    auto files = s.files.lock();
    if (auto it = files->find(holder->song.song_id.str()); it != files->end())
      inputs.file = it->second;
  }
  if (!inputs.file) return inputs;
  inputs.library = s.watcher.lock()->library_path;
  inputs.first_singer = stage_name_of(show.line, holder->singer);
  return inputs;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i > 0 ? " + " : "") + names[i];
  return out;
}

}  // namespace

void register_play_now_command(CommandRegistry& registry, const Clock& clock) {
  registry.immediate(
      "play_request_now", kTurnStateKeys, [&clock](CommandContext& c, TurnStates s) -> Result {
        const auto id_text = c.arg<std::string>("requestId");
        const auto request = Uuid::parse(id_text);
        if (!request) return std::unexpected("Invalid request_id: " + request.error());
        s.resume.lock()->reset();

        const std::filesystem::path db_path = s.db.lock()->db_path;
        StartedTurnView view;
        std::optional<TrackLookup> lookup;
        for (int attempt = 0;; ++attempt) {
          TrackInputs inputs;
          {
            auto show = s.show.lock();
            // The file and the saved key are read with the show released (see start_playing); what
            // they were read for is checked again before anything changes.
            inputs = play_now_inputs(*show, s, *request);
            if (inputs.file && !(lookup && lookup->inputs == inputs)) {
              if (attempt >= kPlayNowAttempts) return std::unexpected(kLineMovedText);
            } else {
              const bool completed = show->line.in_progress.has_value();
              if (completed) {
                if (auto done = complete_turn_in_progress(c.events(), *show, s.files, s.server,
                                                          true, clock);
                    !done)
                  return std::unexpected(done.error());
              }
              // Once a turn was completed here, its track must not play on after a refusal.
              auto refuse = [&](std::string text) -> Result {
                if (completed) (void)send_player_command(s.audio, player::Stop{});
                return std::unexpected(std::move(text));
              };

              Line& line = show->line;
              const auto holder = rotation::find_request_in_line(line, *request);
              if (!holder) return refuse("Request not found");
              const Uuid singer = holder->singer;
              if (is_group_request(line, *request))
                return refuse(
                    "Group songs can't jump the line directly \u2014 move the singers up instead");

              if (const auto* entry = rotation::find_singer_entry(line, singer)) {
                for (std::size_t i = 1; i < entry->pocket.size(); ++i) {
                  if (entry->pocket[i].request_id != *request) continue;
                  if (auto moved = rotation::reorder_pocket(line, singer, i, 0); !moved)
                    return refuse(rotation::display_line_error(moved.error()));
                  break;
                }
              }
              const auto head = previous_head(line, singer);
              if (auto moved = rotation::move_slot(line, singer, 0); !moved)
                return refuse(rotation::display_line_error(moved.error()));
              if (head && line.slots.size() > 2) (void)rotation::move_slot(line, *head, 2);

              const std::optional<show::SongFileInfo>& file = inputs.file;
              if (auto name = stage_name_of(line, singer))
                view.singer_names.push_back(std::move(*name));
              if (file && !lookup->resolved) return refuse(lookup->resolved.error());

              // The turn is decided before the player hears of the song; it takes the line's place
              // only once the player has it.
              Line work = line;
              auto started = rotation::start_next_turn(work);
              if (!started) return refuse(rotation::display_line_error(started.error()));
              if (!started->turn) return refuse("Couldn't start that song");
              if (started->turn->song.request_id != *request)
                return refuse("Couldn't bring that song to the mic");

              if (!file) {
                (void)send_player_command(s.audio, player::Stop{});
              } else {
                const TurnTrack track = prepare_turn_track(s, *lookup, view.singer_names, false);
                if (auto handed = hand_track_to_player(s.break_music, s.audio, track, true);
                    !handed)
                  return refuse(handed.error());
              }
              line = std::move(work);
              show->current_applause = 0;
              view.song_title = file ? file->title : std::string();
              view.song_artist = file ? file->artist : std::string();
              view.has_file = file.has_value();
              view.is_group = line.in_progress->performers.size() >= 2;
              break;
            }
          }
          lookup = look_up_track(db_path, std::move(inputs));
        }

        send_song_playing(s.server, joined(view.singer_names),
                          view.has_file ? view.song_title : std::string("Unknown"));
        {
          auto show = s.show.lock();
          push_rotation_update(s.server, *show);
        }
        return to_json(view);
      });
}

}  // namespace orv::app
