// The catalog as phones and the remote page browse it, and the remote-control requests that
// need a lookup before the interface is told.
#include <algorithm>

#include "app/hostlink_dispatch_parts.hpp"
#include "core/song_key.hpp"
#include "hostlink/catalog_lookups.hpp"
#include "rotation/performed_log.hpp"

namespace orv::app::dispatch {
namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kMostSongsPerPage = 100;

struct PageRequest {
  std::int64_t page;
  std::int64_t page_size;
};

// Brings whatever the sender asked for into range: page 0 with size 500 becomes page 1 with size
// 100, and a size of 0 becomes 1.
PageRequest limited_page(std::int64_t page, std::int64_t page_size) {
  return PageRequest{std::max<std::int64_t>(page, 1),
                     std::clamp<std::int64_t>(page_size, 1, kMostSongsPerPage)};
}

struct SongPage {
  std::vector<link::SingerSongView> songs;
  std::int64_t total_count = 0;
  bool has_more = false;
};

// The page as the phone sees it: taken songs marked, and blocked songs left out when
// `hide_blocked`.
SongPage song_page(const Ctx& c, const std::optional<catalog::SongSearchPage>& found,
                   bool hide_blocked) {
  SongPage out;
  // A search without a result turns into an empty page with a total of 0, so the handlers still
  // send a reply.
  if (!found) return out;
  // Both figures are the search's own, taken before songs are hidden. A page may therefore carry
  // fewer songs than its size while `has_more` is true, and the total still includes the hidden
  // ones.
  out.total_count = found->total_count;
  out.has_more = found->has_more;
  auto* show = c.show();
  // The lock is held across the loop, so one page is judged against one state of the show. With no
  // show, nothing is hidden and no song is marked taken.
  std::optional<LineShowState::Locked> s;
  if (show != nullptr) s.emplace(show->lock());
  for (const auto& song : found->songs) {
    bool taken = false;
    if (s) {
      const Uuid key = song_key_uuid(song.artist, song.title);
      if (hide_blocked && show::session_has_song_key(**s, key)) continue;
      taken = rotation::check_duplicate_song((*s)->line, (*s)->performed_log,
                                             (*s)->duplicate_policy, key, c.clock);
    }
    out.songs.push_back(link::SingerSongView{song.id, song.artist, song.title, taken});
  }
  return out;
}

}  // namespace

void on_browse_library(const Ctx& c, const link::BrowseLibraryForwarded& m) {
  const auto req = limited_page(m.page, m.page_size);
  const auto found =
      hostlink::search_catalog(c.searches, c.link.db_path, m.query, req.page, req.page_size);
  auto page = song_page(c, found, true);
  // The reply carries the page number after limiting, so a request for page 0 is answered as page
  // 1.
  c.reply(link::LibraryResults{m.request_id, std::move(page.songs), page.total_count, req.page,
                               page.has_more});
}

void on_remote_search(const Ctx& c, const link::RemoteSearchSongsRequested& m) {
  const auto req = limited_page(m.page, m.page_size);
  const auto found =
      hostlink::search_catalog(c.searches, c.link.db_path, m.query, req.page, req.page_size);
  // Blocked songs stay in the remote's results, unlike in the phone's library; the taken mark is
  // still set.
  auto page = song_page(c, found, false);
  c.reply(link::RemoteSearchResults{m.request_id, std::move(page.songs), page.total_count, req.page,
                                    page.has_more});
}

void on_remote_move_singer(const Ctx& c, const link::RemoteMoveSingerRequested& m) {
  const auto request = Uuid::parse(m.request_id);
  auto* show = c.show();
  if (!request || show == nullptr) return;
  std::optional<Uuid> singer;
  {
    auto s = show->lock();
    // The singer's id is copied out so that the event can be sent after the lock is released.
    if (auto holder = rotation::find_request_in_line(s->line, *request)) singer = holder->singer;
  }
  if (!singer) return;
  c.emit("remote-move-singer", ordered_json{{"singer_id", singer->str()}, {"to_slot", m.to_slot}});
}

void on_remote_add_song(const Ctx& c, const link::RemoteAddSongRequested& m) {
  // Stays empty when no song id came or the lookup found nothing; the event is sent either way,
  // with artist and title to go by.
  std::string filepath;
  if (m.song_id) {
    if (auto found = hostlink::lookup_song_file(c.link.db_path, *m.song_id))
      filepath = std::move(found->filepath);
  }
  c.emit("remote-add-song",
         ordered_json{{"singer_name", m.singer_name},
                      {"song_id", m.song_id ? ordered_json(*m.song_id) : ordered_json(nullptr)},
                      {"song_filepath", filepath},
                      {"artist", m.artist},
                      {"title", m.title}});
}

}  // namespace orv::app::dispatch
