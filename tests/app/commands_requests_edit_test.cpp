// Replacing, re-queueing and swapping songs that already wait in a pocket.
#include "app/request_fixture.hpp"
#include "core/song_key.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;

// Exercises the commands that change songs already waiting in a pocket, and checks each result by
// the order of the pocket's labels. A test queues songs first, then names them by request id;
// positions shift with each edit, so the ids are looked up again by index just before use. The
// wrappers return the raw answer, whose value is the message on success and on refusal alike, so
// one helper serves both kinds of test.
class EditRequestCommands : public RequestFixture {
 protected:
  shell::Answer replace(const std::string& old_id, std::string_view artist, std::string_view title,
                        bool force = false, std::string file = "") {
    // Without a file of its own the replacement gets a working zip named after the song. A caller
    // that passes one must have written it already.
    if (file.empty()) {
      file = std::string(artist) + " - " + std::string(title) + ".zip";
      write_zip(file);
    }
    return call("replace_request_song", ordered_json{{"oldRequestId", old_id},
                                                     {"songFilepath", file},
                                                     {"songTitle", title},
                                                     {"songArtist", artist},
                                                     {"forceDuplicate", force}}
                                            .dump());
  }
  std::vector<std::string> labels(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& s : entry(name).pocket) out.push_back(s.label);
    return out;
  }
  // Uses at(), so a wrong index throws instead of reading past the pocket.
  std::string id_at(std::string_view name, std::size_t at) {
    return entry(name).pocket.at(at).request_id.str();
  }
  shell::Answer swap(const std::string& a, const std::string& b, std::string singer = "") {
    ordered_json args{{"requestA", a}, {"requestB", b}};
    // The key is left out altogether when no singer is given, because the command treats songs
    // shared by several singers differently in that case.
    if (!singer.empty()) args["singerId"] = singer;
    return call("swap_queue_entries", args.dump());
  }
};

TEST_F(EditRequestCommands, ReplaceTakesTheOldSongsPlace) {
  add_singer("Ann");
  request("Ann", "A", "One");
  request("Ann", "A", "Two");
  request("Ann", "A", "Three");
  clear_sent();
  // The middle one of three songs is replaced, so a version that removed it and appended the new
  // one would show up in the order below.
  auto answer = replace(id_at("Ann", 1), "B", "New");
  EXPECT_EQ(answer.value, "Replaced A - Two with New for Ann");
  EXPECT_EQ(labels("Ann"), (std::vector<std::string>{"A - One", "B - New", "A - Three"}));
  // A replacement updates the rotation but sends no new confirmation.
  EXPECT_EQ(sent_tags(), std::vector<std::string>{"rotation_update"});
}

TEST_F(EditRequestCommands, ReplaceRefusals) {
  add_singer("Ann");
  add_singer("Bob");
  request("Ann", "A", "One");
  request("Bob", "B", "Two");
  request("Bob", "B", "Three");
  EXPECT_EQ(replace("nope", "C", "X").value,
            "Invalid request_id: invalid character: found `n` at 1");

  // The same artist and title: refused, but the newer file is remembered.
  write_zip("other.zip");
  EXPECT_EQ(replace(id_at("Bob", 0), "b", "two ", false, "other.zip").value,
            "That is already the queued song");
  EXPECT_EQ(song_files().lock()->at(song_key("B", "Two")).filepath,
            (library() / "other.zip").string());

  // The duplicate policy guards a replacement too, unless overridden.
  EXPECT_EQ(replace(id_at("Bob", 0), "A", "One").value,
            "\"A - One\" has already been performed or is queued tonight (duplicate policy)");
  EXPECT_EQ(labels("Bob"), (std::vector<std::string>{"B - Two", "B - Three"}));
  // With the override the same replacement goes through, still in the old song's place.
  EXPECT_TRUE(replace(id_at("Bob", 0), "A", "One", true).ok);
  EXPECT_EQ(labels("Bob"), (std::vector<std::string>{"A - One", "B - Three"}));

  // Read before playing starts, as an index into Ann's pocket need not find the song once it is on
  // the mic.
  const std::string ann_song = id_at("Ann", 0);
  ok("start_playing");
  EXPECT_EQ(replace(ann_song, "C", "X").value,
            "That song is on the mic \u2014 it can't be replaced");

  ok("add_group_song_request_by_names", ordered_json{{"singerNames", {"Ann", "Bob"}},
                                                     {"songFilepath", "other.zip"},
                                                     {"songTitle", "Duet"},
                                                     {"songArtist", "D"}}
                                            .dump());
  // Messages were not cleared in this test, so the group's confirmation is the last one and not
  // the first.
  const std::string group = sent_of<link::RequestConfirmed>().back().request_id;
  EXPECT_EQ(replace(group, "C", "Y").value,
            "Group songs can't be swapped in place \u2014 remove it and add the new song");
  // A well-formed id that matches no request gets its own message, distinct from the parse error
  // at the top.
  EXPECT_EQ(replace(Uuid::v4().str(), "C", "Z").value, "The song to replace is no longer queued");
}

TEST_F(EditRequestCommands, RequeueQueuesAgainWithoutTheDuplicateTest) {
  add_singer("Ann");
  request("Ann", "A", "One");
  ok("start_playing");
  // The song now counts as performed, so an ordinary request for it would be refused as a
  // duplicate. Requeueing is let through without an override.
  ok("complete_current");
  const std::string ann = singer_id("Ann").str();
  const std::string sung = song_key("A", "One");
  EXPECT_EQ(ok("requeue_request", ordered_json{{"singerId", ann}, {"songId", sung}}.dump()),
            "Song requeued \u2014 back in the singer's list");
  EXPECT_EQ(labels("Ann"), std::vector<std::string>{"A - One"});

  const std::string unknown = song_key("Nobody", "Nothing");
  ok("requeue_request", ordered_json{{"singerId", ann}, {"songId", unknown}}.dump());
  EXPECT_EQ(labels("Ann").back(), "Unknown Song");

  // The blocked list is the one song rule that still applies to a requeue.
  show().lock()->blocked_songs[sung] = "A - One";
  EXPECT_EQ(error("requeue_request", ordered_json{{"singerId", ann}, {"songId", sung}}.dump()),
            "\"A - One\" is on this gig's blocked-song list and can't be added");
  EXPECT_EQ(error("requeue_request", ordered_json{{"singerId", "x"}, {"songId", sung}}.dump()),
            "Invalid singer_id: invalid character: found `x` at 1");
  // "12" holds only valid hex digits, so the complaint is about its length; "x" above fails on the
  // character itself.
  EXPECT_EQ(error("requeue_request", ordered_json{{"singerId", ann}, {"songId", "12"}}.dump()),
            "Invalid song_id: invalid length: found 2");
  // Shows the order of the checks: with an unknown singer and a blocked song, the blocked list
  // answers first. Only after the list is cleared does the same call get as far as looking for the
  // singer.
  EXPECT_EQ(error("requeue_request",
                  ordered_json{{"singerId", Uuid::v4().str()}, {"songId", sung}}.dump()),
            "\"A - One\" is on this gig's blocked-song list and can't be added");
  show().lock()->blocked_songs.clear();
  EXPECT_EQ(error("requeue_request",
                  ordered_json{{"singerId", Uuid::v4().str()}, {"songId", sung}}.dump()),
            "singer is not in the line");
}

TEST_F(EditRequestCommands, SwapMovesOneSongToAnothersPlace) {
  add_singer("Ann");
  add_singer("Bob");
  for (auto* t : {"One", "Two", "Three"}) request("Ann", "A", t);
  request("Bob", "B", "Other");

  // Success has no text to show, so the value is null.
  EXPECT_TRUE(swap(id_at("Ann", 0), id_at("Ann", 1)).value.is_null());
  EXPECT_EQ(labels("Ann"), (std::vector<std::string>{"A - Two", "A - One", "A - Three"}));
  // This is a move, not an exchange. From Two, One, Three, taking the first to the third place
  // gives One, Three, Two; exchanging the ends would give Three, One, Two. The neighbouring pair
  // above can't tell the two apart.
  EXPECT_TRUE(swap(id_at("Ann", 0), id_at("Ann", 2)).ok);
  EXPECT_EQ(labels("Ann"), (std::vector<std::string>{"A - One", "A - Three", "A - Two"}));

  EXPECT_EQ(swap(id_at("Ann", 0), id_at("Bob", 0)).value,
            "Only songs in the selected singer's personal queue can be reordered");
  // All three letters are hex digits, so the length is what fails here, unlike "nope" in the
  // replacement test.
  EXPECT_EQ(swap("bad", id_at("Ann", 0)).value, "Invalid request id: invalid length: found 3");
  EXPECT_EQ(swap(id_at("Ann", 0), id_at("Ann", 1), "bad").value,
            "Invalid singer id: invalid length: found 3");
}

TEST_F(EditRequestCommands, SharedGroupSongsNeedOneSinger) {
  add_singer("Ann");
  add_singer("Bob");
  add_singer("Cat");
  // Queued before the groups, so it stands above them in Ann's pocket and keeps the first duet
  // from topping her list.
  request("Ann", "A", "Solo");
  write_zip("g.zip");
  // Ann and Bob are in both groups, so two pockets hold both songs. Without a singer the command
  // can't tell whose order is meant.
  const std::vector<std::vector<std::string>> groups = {{"Ann", "Bob"}, {"Ann", "Bob", "Cat"}};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    ok("add_group_song_request_by_names", ordered_json{{"singerNames", groups[i]},
                                                       {"songFilepath", "g.zip"},
                                                       {"songTitle", "G" + std::to_string(i)},
                                                       {"songArtist", "G"}}
                                              .dump());
    ids.push_back(sent_of<link::RequestConfirmed>().back().request_id);
  }
  EXPECT_EQ(swap(ids[0], ids[1]).value, "Select one singer to change their group-song order");
  // In Ann's pocket alone: the first duet moves ahead of her solo song, so it tops both
  // members' lists and forms its block.
  auto answer = swap(ids[0], id_at("Ann", 0), singer_id("Ann").str());
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(labels("Ann"), (std::vector<std::string>{"A - Solo", "G - G1"}));
  auto s = show().lock();
  const auto formed = std::any_of(
      s->line.slots.begin(), s->line.slots.end(),
      [&](const auto& slot) { return slot.block() && slot.block()->id.str() == ids[0]; });
  EXPECT_TRUE(formed);
}

}  // namespace
}  // namespace orv::reqtest
