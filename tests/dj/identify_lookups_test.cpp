// The AcoustID and MusicBrainz lookups against fake services on 127.0.0.1 (exact requests, the
// single retry, MusicBrainz pacing on a virtual clock) and the readers of their replies.
#include <gtest/gtest.h>

#include <mutex>

#include "dj/identify/lookups.hpp"
#include "support/fake_service.hpp"

namespace orv::dj {
namespace {

using namespace std::chrono_literals;
using orv::testing::FakeResponse;
using orv::testing::FakeService;

constexpr const char* kMbid = "b1a9c0e9-d987-4042-ae91-78d6a3267d69";

// A monotonic clock that only moves when the client sleeps or the test says so.
struct VirtualTime {
  // Starting at 1000 hours leaves room for a test to move the clock back 10 s without going below
  // zero.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // Every wait the client asked for, in order, so a test can check both the number of waits and
  // their exact lengths.
  std::vector<std::chrono::nanoseconds> sleeps;

  // Both callbacks capture this, so the VirtualTime must stay in place and outlive the client that
  // was given them.
  IdentifyWaits waits() {
    return IdentifyWaits{[this] { return now; },
                         [this](std::chrono::nanoseconds d) {
                           // Recording the wait is not enough: the clock must also advance, or the
                           // client would see no time pass across its own sleep and later pacing
                           // would be measured from the wrong moment.
                           sleeps.push_back(d);
                           now += d;
                         }};
  }
};

class Lookups : public ::testing::Test {
 protected:
  // Both lookups are pointed at the same fake service and are told apart by path. Tests that set
  // up routes can do so before or after this call, as long as it is before the first lookup.
  IdentifyClient client() {
    IdentifyServices s{service.base_url(), service.base_url(), "Orvella/1.30.0 (test)"};
    return IdentifyClient::create(s, time.waits()).value();
  }
  // GoogleTest builds a new fixture for each test, so request counts and recorded sleeps start
  // empty every time.
  FakeService service;
  VirtualTime time;
};

TEST_F(Lookups, AcoustIdGetsTheExactFormAndItsBestMatchIsRead) {
  // The middle artist has no name and is left out of the joined credit, which is why the expected
  // text is "A, B".
  service.route("POST", "/v2/lookup", FakeResponse{.body = R"({"status":"ok","results":[
                  {"id":"aid-1","score":0.93,"recordings":[{"id":"m1","title":"Song",
                   "artists":[{"name":"A"},{"id":"x"},{"name":"B"}]}]}]})"});
  auto c = client();
  // The key exercises form encoding: each space becomes %20 rather than a plus, the slash becomes
  // %2F, and é becomes its two UTF-8 bytes, %C3%A9. The dash and underscore in the fingerprint
  // must pass through unescaped.
  auto match = c.lookup_fingerprint(std::string(" k ey/é"), 213, "AQADtEmS-_x");
  ASSERT_TRUE(match.has_value()) << display(match.error());
  // There are two layers to unwrap: the outer one says whether the lookup succeeded, the inner one
  // whether it found a match. A successful lookup with no match is not an error.
  ASSERT_TRUE(match->has_value());
  EXPECT_EQ(**match, (AcoustIdMatch{"aid-1", "m1", "Song", "A, B", 0.93}));

  const auto seen = service.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v2/lookup");
  EXPECT_EQ(seen.body,
            "client=%20k%20ey%2F%C3%A9&duration=213&fingerprint=AQADtEmS-_x&meta=recordings");
  EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.header("User-Agent"), "Orvella/1.30.0 (test)");
  EXPECT_TRUE(time.sleeps.empty()) << "AcoustID is not paced";
}

TEST_F(Lookups, WithoutAKeyNothingIsSent) {
  auto c = client();
  EXPECT_EQ(display(c.lookup_fingerprint(std::nullopt, 10, "AQ").error()),
            "AcoustID API key is not configured");
  // The error alone would not show that the key is checked before any traffic, so the request
  // count is checked too.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(Lookups, BusyAnswersAreRetriedOnceAfterFiveSeconds) {
  struct Case {
    std::vector<unsigned> statuses;
    std::size_t requests;
    std::size_t waits;
    std::optional<std::string> error;
  };
  // Only 503 and 429 earn a second attempt, and whatever that attempt returns is final. In the
  // {429, 503, 200} row the first answer causes a 5 s wait, the second is reported as the error,
  // and the 200 is never requested. 500 and 404 fail at once, with one request and no wait.
  const Case cases[] = {
      {{503, 200}, 2, 1, std::nullopt},
      {{429, 200}, 2, 1, std::nullopt},
      {{503, 503}, 2, 1, "API error: HTTP 503 from server"},
      {{429, 503, 200}, 2, 1, "API error: HTTP 503 from server"},
      {{500, 200}, 1, 0, "API error: HTTP 500 from server"},
      {{404}, 1, 0, "API error: HTTP 404 from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.statuses));
    // A separate service and clock per row keep the counts from adding up across rows.
    FakeService fresh;
    std::vector<FakeResponse> answers;
    // Every answer carries a valid, empty result, so the failing rows show that the status decides
    // before the body is considered.
    for (unsigned s : c.statuses)
      answers.push_back(FakeResponse{.status = s, .body = R"({"status":"ok","results":[]})"});
    fresh.route("POST", "/v2/lookup", answers);
    VirtualTime t;
    auto client = IdentifyClient::create({fresh.base_url(), fresh.base_url(), "ua"}, t.waits());
    auto match = client->lookup_fingerprint(std::string("key"), 1, "AQ");
    EXPECT_EQ(fresh.request_count(), c.requests);
    // This is the count-and-value constructor: one wait gives {5s}, none gives an empty list.
    EXPECT_EQ(t.sleeps, std::vector<std::chrono::nanoseconds>(c.waits, 5s));
    if (c.error) {
      ASSERT_FALSE(match.has_value());
      EXPECT_EQ(display(match.error()), *c.error);
    } else {
      ASSERT_TRUE(match.has_value());
      EXPECT_FALSE(match->has_value()) << "no results, no match";
    }
  }
}

TEST_F(Lookups, TransportFailuresAreHttpErrors) {
  std::string base;
  {
    // The service is destroyed at the end of this block, after its URL was copied out, so the
    // lookups below go to an address that no longer has a service behind it.
    FakeService gone;
    base = gone.base_url();
  }
  auto c = IdentifyClient::create({base, base, "ua"}, time.waits()).value();
  const auto e = c.lookup_fingerprint(std::string("key"), 1, "AQ").error();
  EXPECT_EQ(e.kind, IdentifyErrorKind::Http);
  EXPECT_TRUE(display(e).starts_with("HTTP transport error: ")) << display(e);
  EXPECT_EQ(c.lookup_recording(kMbid).error().kind, IdentifyErrorKind::Http);
}

TEST_F(Lookups, MusicBrainzIsAskedForTheRecordingAndPaced) {
  // A prefix route is used because the recording id and the query string follow this path.
  service.route_prefix("GET", "/ws/2/recording/", [](const orv::testing::FakeRequest&) {
    return FakeResponse{.body = R"({"title":"Canon","first-release-date":"1999-03-30",
      "artist-credit":[{"name":"A","joinphrase":" feat. "},{"name":"B"}]})"};
  });
  auto c = client();
  auto first = c.lookup_recording(kMbid);
  ASSERT_TRUE(first.has_value()) << display(first.error());
  // The join phrase goes between the two names exactly as sent, spaces included, and only the year
  // of the full date is kept.
  EXPECT_EQ(*first, (MusicBrainzRecording{"Canon", "A feat. B", 1999}));
  const auto seen = service.requests().at(0);
  EXPECT_EQ(seen.target, std::string("/ws/2/recording/") + kMbid + "?inc=artists&fmt=json");
  EXPECT_EQ(seen.header("User-Agent"), "Orvella/1.30.0 (test)");
  EXPECT_TRUE(time.sleeps.empty()) << "the first request of a run waits for nothing";

  // Requests are kept 1100 ms apart, and on this clock a request itself takes no time. With the
  // first at T, this one sleeps 1100 ms. After 400 ms the next has 700 ms left to wait. After 2 s
  // the fourth goes straight out. With the clock 10 s back, the fifth waits 1100 ms, not 11100 ms.
  // That makes five requests and three sleeps.
  ASSERT_TRUE(c.lookup_recording(kMbid));  // back to back: the whole spacing
  time.now += 400ms;
  ASSERT_TRUE(c.lookup_recording(kMbid));  // the rest of it
  time.now += 2s;
  ASSERT_TRUE(c.lookup_recording(kMbid));  // long enough apart: no wait
  time.now -= 10s;
  ASSERT_TRUE(c.lookup_recording(kMbid));  // a clock that went back: the whole spacing
  EXPECT_EQ(time.sleeps, (std::vector<std::chrono::nanoseconds>{1100ms, 700ms, 1100ms}));
  EXPECT_EQ(service.request_count(), 5u);
}

TEST_F(Lookups, RecordingIdsMustBeUuids) {
  auto c = client();
  // The id becomes part of the request path, so only the hyphenated form is accepted. The samples
  // cover path segments, an empty id, missing hyphens, surrounding braces, and a string of the
  // right length whose last character is a slash.
  for (const char* bad :
       {"..", "../../admin", "", "B1A9C0E9D9874042AE9178D6A3267D69",
        "{b1a9c0e9-d987-4042-ae91-78d6a3267d69}", "b1a9c0e9-d987-4042-ae91-78d6a3267d6/"}) {
    SCOPED_TRACE(bad);
    const auto e = c.lookup_recording(bad).error();
    EXPECT_EQ(display(e),
              std::string("parse error: MusicBrainz recording id is not a UUID: ") + bad);
  }
  EXPECT_EQ(service.request_count(), 0u);
  // A rejected id costs no pacing delay either.
  EXPECT_TRUE(time.sleeps.empty());
}

TEST(AcoustIdReply, TheBestResultWinsAndErrorsReadAsTheServiceSaysThem) {
  struct Case {
    const char* what;
    const char* body;
    // When this and error are both empty, the row expects a successful reply without a match.
    std::optional<AcoustIdMatch> match;
    std::optional<std::string> error;
  };
  // Malformed results are skipped instead of failing the reply: a score given as a string, a
  // numeric id and a bare string are all passed over in the third row. Missing fields and empty
  // ones differ: an absent title is nullopt while "" stays an empty string, but an empty artists
  // list gives no artist. Valid JSON that is not an object counts as having no status, whereas
  // text that is not JSON is a parse error. An unknown status is quoted with its quote mark and
  // newline escaped again.
  const Case cases[] = {
      {"empty results", R"({"status":"ok","results":[]})", std::nullopt, std::nullopt},
      {"no results member", R"({"status":"ok"})", std::nullopt, std::nullopt},
      {"all below 0.5 or without recordings",
       R"({"status":"ok","results":[{"id":"a","score":0.49,"recordings":[{"id":"m"}]},
           {"id":"b","score":0.9,"recordings":[]},{"id":"c","score":0.9},
           {"id":"d","score":"0.9","recordings":[{}]},{"id":5,"score":0.9,"recordings":[{}]},
           "junk"]})",
       std::nullopt, std::nullopt},
      {"equal scores: the first",
       R"({"status":"ok","results":[{"id":"a","score":0.9,"recordings":[{"id":"m1"}]},
           {"id":"b","score":0.9,"recordings":[{"id":"m2"}]}]})",
       AcoustIdMatch{"a", "m1", std::nullopt, std::nullopt, 0.9}, std::nullopt},
      {"a higher score later wins",
       R"({"status":"ok","results":[{"id":"a","score":0.8,"recordings":[{"id":"m1"}]},
           {"id":"b","score":0.95,"recordings":[{"title":""}]}]})",
       AcoustIdMatch{"b", std::nullopt, "", std::nullopt, 0.95}, std::nullopt},
      {"integer score",
       R"({"status":"ok","results":[{"id":"a","score":1,"recordings":[{"artists":[]}]}]})",
       AcoustIdMatch{"a", std::nullopt, std::nullopt, std::nullopt, 1.0}, std::nullopt},
      {"error with message", R"({"status":"error","error":{"message":"invalid API key"}})",
       std::nullopt, "API error: invalid API key"},
      {"error with empty message", R"({"status":"error","error":{"message":""}})", std::nullopt,
       "API error: "},
      {"error without message", R"({"status":"error","error":{"code":4}})", std::nullopt,
       "API error: unknown AcoustID error"},
      {"no status", R"({"results":[]})", std::nullopt,
       "API error: unexpected AcoustID status: None"},
      {"other status", "{\"status\":\"we\\\"ird\\n\"}", std::nullopt,
       "API error: unexpected AcoustID status: Some(\"we\\\"ird\\n\")"},
      {"not an object", "[1]", std::nullopt, "API error: unexpected AcoustID status: None"},
      {"not JSON", "<html>", std::nullopt, "parse error: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_acoustid_response(c.body);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(display(r.error()), *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << display(r.error());
      // Both sides are optionals, so the rows without a match pass by comparing empty with empty.
      EXPECT_EQ(*r, c.match);
    }
  }
}

TEST(MusicBrainzReply, TitleCreditAndYear) {
  struct Case {
    const char* body;
    std::optional<MusicBrainzRecording> recording;
    std::optional<std::string> error;
  };
  // A year needs four leading characters that read as a number: "+199-01" gives 199 because the
  // sign takes one place, while "19" is too short and "19x9" and "199é" do not parse. A bad date
  // only drops the year; a missing or blank title or credit fails the whole reply. The title keeps
  // its outer spaces, yet one made only of spaces counts as missing. The credit is trimmed, so a
  // trailing join phrase of two spaces disappears, and the entry 7 is skipped.
  const Case cases[] = {
      {R"({"title":" Song ","artist-credit":[{"name":"A"}],"first-release-date":"2001"})",
       MusicBrainzRecording{" Song ", "A", 2001}, std::nullopt},
      {R"({"title":"S","artist-credit":[{"name":"A","joinphrase":" & "},{"name":"B","joinphrase":"  "}],
          "first-release-date":""})",
       MusicBrainzRecording{"S", "A & B", std::nullopt}, std::nullopt},
      {R"({"title":"S","artist-credit":[7,{"name":"A"}],"first-release-date":"19"})",
       MusicBrainzRecording{"S", "A", std::nullopt}, std::nullopt},
      {R"({"title":"S","artist-credit":[{"name":"A"}],"first-release-date":"+199-01"})",
       MusicBrainzRecording{"S", "A", 199}, std::nullopt},
      {R"({"title":"S","artist-credit":[{"name":"A"}],"first-release-date":"19x9"})",
       MusicBrainzRecording{"S", "A", std::nullopt}, std::nullopt},
      {R"({"title":"S","artist-credit":[{"name":"A"}],"first-release-date":"199é"})",
       MusicBrainzRecording{"S", "A", std::nullopt}, std::nullopt},
      {R"({"title":"  ","artist-credit":[{"name":"A"}]})", std::nullopt,
       "parse error: MusicBrainz recording has no title"},
      {R"({"artist-credit":[{"name":"A"}]})", std::nullopt,
       "parse error: MusicBrainz recording has no title"},
      {R"({"title":"S"})", std::nullopt, "parse error: MusicBrainz recording has no artist-credit"},
      {R"({"title":"S","artist-credit":[{"name":" ","joinphrase":""},{"name":""}]})", std::nullopt,
       "parse error: MusicBrainz recording has an empty artist-credit"},
      {"{", std::nullopt, "parse error: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_musicbrainz_recording(c.body);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(display(r.error()), *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << display(r.error());
      // A row without an error must supply a recording, since it is dereferenced here unchecked.
      EXPECT_EQ(*r, *c.recording);
    }
  }
}

}  // namespace
}  // namespace orv::dj
