// The zip retitle on generated zips against a fake service: the request, the rewritten archive,
// each failure leaving the zip as it was, no temporary file left behind, and two retitles of one
// zip running one after the other.
#include "stems/retitle.hpp"

#include <chrono>
#include <thread>

#include "stems/stems_fixture.hpp"
#include "zip/zip_archive.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stems::nb_retitled_member_names;
using Names = std::vector<std::string>;

// Works on lists of names alone, without a zip. Names keep their place in the list, so the result
// can be matched to the members by position.
TEST(NbRetitledMemberNames, RenamesCdgMp3AndTxtAfterTheZip) {
  const std::string base = "NB-0007 - A - T";
  // Each pair holds the member names and the names wanted. A suffix after the .cdg's own stem is
  // kept, as in " (vocals)". Other .mp3 files take the first free name: in the third case x gets
  // the plain name, y "(vocals)", z "(harmony)" and w "(2)". Extensions match in either case and
  // come out in small letters, a folder part is dropped from a renamed file, and names without an
  // extension, such as ".mp3", stay.
  const std::vector<std::pair<Names, Names>> cases = {
      {{"Old Song.cdg", "Old Song.mp3", "Old Song (vocals).mp3", "readme.TXT", "cover.jpg"},
       {base + ".cdg", base + ".mp3", base + " (vocals).mp3", base + ".txt", "cover.jpg"}},
      {{"Old Song.cdg", "Old Song.mp3", "vocals.mp3"},
       {base + ".cdg", base + ".mp3", base + "(vocals).mp3"}},
      {{"s.cdg", "x.mp3", "y.mp3", "z.mp3", "w.mp3"},
       {base + ".cdg", base + ".mp3", base + "(vocals).mp3", base + "(harmony).mp3",
        base + "(2).mp3"}},
      // An .mp3 that comes first takes its name without a collision check.
      {{"a.mp3", "Song.CDG", "b.mp3"}, {base + ".mp3", base + ".cdg", base + "(vocals).mp3"}},
      {{"Old Song.cdg", "sub/Old Song.mp3", "sub/", "..", "noext"},
       {base + ".cdg", base + ".mp3", "sub/", "..", "noext"}},
      {{"Song.cdg", "Song.mp3", ".mp3"}, {base + ".cdg", base + ".mp3", ".mp3"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(nb_retitled_member_names(in, base), want);
  // An empty zip stem renames nothing.
  EXPECT_EQ(nb_retitled_member_names({"a.cdg", "a.mp3"}, ""), (Names{"a.cdg", "a.mp3"}));
}

// Each test starts with a zip already named after its track, while the members still carry the old
// song name. The constructor writes it into the library folder.
class RetitleZip : public StemsFixture {
 protected:
  RetitleZip() {
    zip = stem_dir / "NB-0007 - A - T.zip";
    write_zip(zip, original);
  }
  std::expected<void, std::string> retitle() {
    return stems::nb_retitle_zip("sekrit", zip, "A & B", "T", "NB-0007");
  }
  // The new archive is written under this name beside the zip and then renamed over it, so readers
  // see either the old zip or the new one.
  fs::path tmp() const { return fs::path(zip.string() + ".tmp"); }

  // The .cdg is 96 bytes long. Answers meant to succeed have the same length, since any other is
  // refused.
  const Members original = {{"Old Song.cdg", std::string(96, 'c')},
                            {"Old Song.mp3", "ID3 music"},
                            {"Old Song (vocals).mp3", "ID3 vocals"},
                            {"cover.jpg", "jpeg"}};
  fs::path zip;
};

TEST_F(RetitleZip, SendsTheCdgAndRewritesTheZipWithTheNewScreenAndNames) {
  service.route("POST", "/api/retitle", FakeResponse{.body = std::string(96, 'N')});
  auto r = retitle();
  ASSERT_TRUE(r) << r.error();

  const auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "artist=A+%26+B&title=T&code=NB-0007");
  // Only the bytes of the .cdg are sent, not the whole zip.
  EXPECT_EQ(reqs[0].body, std::string(96, 'c'));
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sekrit");
  EXPECT_FALSE(reqs[0].header("Content-Type"));

  // The .cdg gets the new bytes, while the other members keep their contents and their order.
  EXPECT_EQ(zip_members(zip), (Members{{"NB-0007 - A - T.cdg", std::string(96, 'N')},
                                       {"NB-0007 - A - T.mp3", "ID3 music"},
                                       {"NB-0007 - A - T (vocals).mp3", "ID3 vocals"},
                                       {"cover.jpg", "jpeg"}}));
  auto archive = zip::ZipArchive::open(zip);
  ASSERT_TRUE(archive);
  // Each member is stored with deflate in the new archive, including those whose contents did not
  // change.
  for (const auto& e : archive->entries()) EXPECT_EQ(e.method, zip::kZipDeflate) << e.name;
  EXPECT_EQ(folder_names(stem_dir), (Names{"NB-0007 - A - T.zip"}));
}

TEST_F(RetitleZip, AFailureLeavesTheZipAsItWas) {
  const std::string long_body(300, 'x');
  struct Case {
    FakeResponse answer;
    std::string error;
  };
  // The first answer is one byte short of 96. The second shows that only 200 of the 300 bytes of a
  // failure's text are quoted, and the third that a status without a known name gets a placeholder
  // and that UTF-8 text passes through whole.
  const std::vector<Case> cases = {
      {{.body = std::string(95, 'N')}, "retitled CDG length mismatch — leaving zip untouched"},
      {{.status = 500, .body = long_body},
       "retitle failed (HTTP 500 Internal Server Error): " + std::string(200, 'x')},
      {{.status = 599, .body = "\xc3\xa9t\xc3\xa9"},
       "retitle failed (HTTP 599 <unknown status code>): \xc3\xa9t\xc3\xa9"},
  };
  // The raw bytes are compared, not just the members, so even a rewrite with equal contents would
  // be noticed.
  const auto before = read_text(zip);
  for (const auto& c : cases) {
    service.route("POST", "/api/retitle", c.answer);
    auto r = retitle();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_text(zip), before);
  }
  EXPECT_EQ(folder_names(stem_dir), (Names{"NB-0007 - A - T.zip"}));
}

TEST_F(RetitleZip, AZipWithoutCdgFailsBeforeAnyRequest) {
  // The second name contains .cdg but ends in .txt, so it does not count as the screen file.
  write_zip(zip, {{"song.mp3", "music"}, {"notes.cdg.txt", "x"}});
  EXPECT_EQ(retitle().error(), "zip has no .cdg");
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(RetitleZip, NoServiceIsANetworkError) {
  ::setenv("ORVELLA_NIMBRAL_URL", "http://127.0.0.1:1", 1);
  auto r = retitle();
  ASSERT_FALSE(r);
  // A failed connection has no status to show, so the message gets its own prefix.
  EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
}

TEST_F(RetitleZip, AFailedRenameRemovesTheTemporaryFile) {
  // While the service works, the zip's place is taken by a folder that cannot be replaced.
  service.route_prefix("POST", "/api/retitle", [this](const FakeRequest&) {
    // The .cdg was read before this handler runs, so the retitle carries on and fails only at the
    // end, when a file cannot be renamed over a folder that is not empty.
    fs::remove(zip);
    write_text(zip / "inside", "x");
    return FakeResponse{.body = std::string(96, 'N')};
  });
  auto r = retitle();
  ASSERT_FALSE(r);
  // The failed rename must clean up after itself, and the folder that took the zip's place stays
  // as it is.
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_EQ(read_text(zip / "inside"), "x");
}

TEST_F(RetitleZip, TwoRetitlesOfOneZipRunOneAfterTheOther) {
  // The delay keeps the first retitle busy for 300 ms. Without a lock on the zip, the second
  // request would arrive within that time.
  service.route("POST", "/api/retitle", FakeResponse{.body = std::string(96, 'N'), .delay = 300ms});
  std::expected<void, std::string> second;
  // The result is written on the other thread and read only after the join, so it needs no lock of
  // its own.
  std::thread other([&] { second = retitle(); });
  auto first = retitle();
  other.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  const auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The second request leaves only after the first one's answer came back.
  EXPECT_GE(reqs[1].received - reqs[0].received, 300ms);
  // The second retitle starts from the names the first one gave, and running it again does not
  // change them.
  EXPECT_EQ(zip_members(zip).at(0).first, "NB-0007 - A - T.cdg");
  EXPECT_EQ(folder_names(stem_dir), (Names{"NB-0007 - A - T.zip"}));
}

TEST_F(RetitleZip, DetachedRetitlesReportFailuresOnOneStderrLine) {
  // Without a .cdg the retitle fails before it needs the service, which gives a fixed text to look
  // for.
  write_zip(zip, {{"song.mp3", "music"}});
  // The work runs on the calling thread, so its output is written before the capture ends.
  stems::Spawner inline_spawn = [](std::move_only_function<void()> work) { work(); };
  ::testing::internal::CaptureStderr();
  // The last argument goes into the message and tells which action started the retitle.
  stems::spawn_retitle(inline_spawn, "k", {zip, "A", "T", "NB-0007"}, "download");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Nimbral retitle after download failed: zip has no .cdg\n");

  // The rename launcher starts nothing without a key.
  auto launch = stems::nb_rename_retitles(db_path, inline_spawn);
  ::testing::internal::CaptureStderr();
  launch({zip, "A", "T", "NB-0007"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The launcher was made before the key was stored, yet the next call uses it: the key is looked
  // up at each launch.
  set_key("k");
  ::testing::internal::CaptureStderr();
  launch({zip, "A", "T", "NB-0007"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Nimbral retitle after rename failed: zip has no .cdg\n");
}

}  // namespace
}  // namespace orv::testing
