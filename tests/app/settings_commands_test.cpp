// `get_app_setting` and `set_app_setting` against the real settings table.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "app/startup_harness.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::StartedApp;
using testing::TempHome;

// Building the body with the JSON library escapes quotes in a key or value, which the profile text
// below needs.
std::string args(const std::string& key) {
  return ordered_json{{"key", key}}.dump();
}
std::string args(const std::string& key, const std::string& value) {
  return ordered_json{{"key", key}, {"value", value}}.dump();
}

// `home_` must stay declared before `app_`: it sets XDG_DATA_HOME before the app starts, and being
// destroyed last it removes the folder only after the app has ended.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override { app_.start(); }
  TempHome home_;
  StartedApp app_{home_};
};

TEST_F(SettingsCommands, TheFourKeysStoreTextUnchanged) {
  // The values would expose any tidying on the way in or out: outer spaces would show trimming,
  // the profile text would show being parsed into an object, and TRUE would show lowercasing or
  // conversion to a boolean.
  const std::pair<const char*, const char*> cases[] = {
      {"acoustid_client_key", "  AbC123  "},
      {"nimbral_api_key", ""},
      {"dj_profiles", R"({"profiles":[{"name":"Friday"}],"active":"Friday"})"},
      {"automix_allow_same_artist", "TRUE"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    // This read depends on the fresh folder each test gets; a key left by an earlier run would not
    // be null.
    auto before = app_.call("get_app_setting", args(key));
    EXPECT_TRUE(before.ok);
    EXPECT_EQ(before.value, nullptr) << "never written reads as null";
    auto set = app_.call("set_app_setting", args(key, value));
    EXPECT_TRUE(set.ok) << set.value;
    // A successful write answers null, just as reading an unwritten key does, so the `ok` flag is
    // what shows that it worked.
    EXPECT_EQ(set.value, nullptr);
    auto after = app_.call("get_app_setting", args(key));
    EXPECT_TRUE(after.ok);
    EXPECT_EQ(after.value, value);
  }
}

TEST_F(SettingsCommands, WritingAKeyTwiceKeepsOneRowWithTheSecondValue) {
  ASSERT_TRUE(app_.call("set_app_setting", args("dj_profiles", "first")).ok);
  ASSERT_TRUE(app_.call("set_app_setting", args("dj_profiles", "second")).ok);
  EXPECT_EQ(app_.call("get_app_setting", args("dj_profiles")).value, "second");
  // Counts the rows in the database file itself, because the command returns one value and could
  // not reveal a leftover duplicate.
  SQLite::Database db(app_.app().paths().db_path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement count(db, "SELECT COUNT(*) FROM app_settings WHERE key = 'dj_profiles'");
  ASSERT_TRUE(count.executeStep());
  EXPECT_EQ(count.getColumn(0).getInt(), 1);
}

TEST_F(SettingsCommands, OtherKeysAreRefusedWithoutTouchingTheTable) {
  {
    // Writes a real row straight to the table, past the command's key check, so the refusals below
    // cannot be explained by a missing row. The block releases the database lock before the
    // commands run.
    auto locked = app_.app().states().db->lock();
    auto db = catalog::open_host_db(*locked);
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(catalog::write_app_setting(**db, "library_path", "/karaoke").has_value());
  }
  // The near misses of `dj_profiles` differ only in case or in one outer space, so they pin the
  // match as exact, with no folding or trimming.
  for (const char* key :
       {"library_path", "DJ_PROFILES", " dj_profiles", "dj_profiles ", "", "gig_blocklist:x"}) {
    SCOPED_TRACE(key);
    // The key is echoed as it was sent: " dj_profiles" gives two spaces after the colon.
    const std::string text = std::string("unknown app setting: ") + key;
    auto get = app_.call("get_app_setting", args(key));
    EXPECT_FALSE(get.ok);
    EXPECT_EQ(get.value, text);
    auto set = app_.call("set_app_setting", args(key, "/elsewhere"));
    EXPECT_FALSE(set.ok);
    EXPECT_EQ(set.value, text);
  }
  auto locked = app_.app().states().db->lock();
  auto db = catalog::open_host_db(*locked);
  ASSERT_TRUE(db.has_value());
  // The first dereference opens the call's result and leaves an optional, which is empty when the
  // key has no row. The planted value must still be there, not "/elsewhere".
  EXPECT_EQ(*catalog::read_app_setting(**db, "library_path"),
            std::optional<std::string>("/karaoke"));
  // The refused write must not have created a row under the misspelt key either.
  EXPECT_FALSE(catalog::read_app_setting(**db, "DJ_PROFILES")->has_value());
}

TEST_F(SettingsCommands, MalformedCallsGetTheFamilyTexts) {
  // Each case is a command, its body and the exact error text. An absent key and a key of the
  // wrong type get different messages, and the last one quotes the offending value.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"get_app_setting", "{}", "command get_app_setting missing required key key"},
      {"set_app_setting", R"({"key":"dj_profiles"})",
       "command set_app_setting missing required key value"},
      {"set_app_setting", R"({"value":"x"})", "command set_app_setting missing required key key"},
      {"get_app_setting", R"({"key":7})",
       "invalid args `key` for command `get_app_setting`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (const auto& [command, body, text] : cases) {
    SCOPED_TRACE(body);
    auto answer = app_.call(command, body);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, text);
  }
  // Command names are case sensitive too. The harness turns off `unknown_command_fails`, so the
  // unknown name is answered like any other error.
  EXPECT_EQ(app_.call("Get_app_setting", args("dj_profiles")).value,
            "Command Get_app_setting not found");
}

// Two apps run one after the other on the same folder. The inner block destroys the first before
// the second starts, so the values read back must come from disk. Capture begins before the first
// start, so the log check covers the writes, the close, the restart and the reads.
TEST(SettingsPersistence, ValuesSurviveARestartAndNeverReachTheLog) {
  TempHome home;
  const std::string secret = "nb-secret-7f3a9c";
  ::testing::internal::CaptureStderr();
  {
    StartedApp first(home);
    first.start();
    ASSERT_TRUE(first.call("set_app_setting", args("nimbral_api_key", secret)).ok);
    ASSERT_TRUE(first.call("set_app_setting", args("automix_allow_same_artist", "1")).ok);
    first.app().close_show();
  }
  StartedApp second(home);
  second.start();
  EXPECT_EQ(second.call("get_app_setting", args("nimbral_api_key")).value, secret);
  EXPECT_EQ(second.call("get_app_setting", args("automix_allow_same_artist")).value, "1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(secret), std::string::npos) << err;
}

TEST_F(SettingsCommands, TheCloudAccountIsKeptUntilSignedOut) {
  EXPECT_EQ(app_.call("get_cloud_account", "{}").value, nullptr) << "signed out at first";
  auto set = app_.call("set_cloud_account", R"({"token":"tok-1","email":"Kj@Example.com"})");
  ASSERT_TRUE(set.ok) << set.value;
  // The address keeps its capitals. `ordered_json` objects also compare in member order, so the
  // answer must list the token before the e-mail.
  EXPECT_EQ(app_.call("get_cloud_account", "{}").value,
            (ordered_json{{"token", "tok-1"}, {"email", "Kj@Example.com"}}));
  // Without an e-mail the account still counts as signed in, with an empty address.
  ASSERT_TRUE(app_.call("set_cloud_account", R"({"token":"tok-2"})").ok);
  // A new sign-in replaces the whole account: the address stored with tok-1 is not carried over to
  // tok-2.
  EXPECT_EQ(app_.call("get_cloud_account", "{}").value,
            (ordered_json{{"token", "tok-2"}, {"email", ""}}));
  // An empty token signs out and forgets the address too.
  ASSERT_TRUE(app_.call("set_cloud_account", R"({"token":"","email":"x@y"})").ok);
  EXPECT_EQ(app_.call("get_cloud_account", "{}").value, nullptr);
  // The generic settings commands cannot reach the token.
  EXPECT_FALSE(app_.call("get_app_setting", args("cloud_account_token")).ok);
  // Leaving the token out is an error and does not count as signing out.
  EXPECT_EQ(app_.call("set_cloud_account", "{}").value,
            "command set_cloud_account missing required key token");
}

// Runs the same restart and log check as the settings above, because the account goes through its
// own pair of commands.
TEST(CloudAccountPersistence, TheTokenSurvivesARestartAndNeverReachesTheLog) {
  TempHome home;
  const std::string secret = "cloud-secret-41d2";
  ::testing::internal::CaptureStderr();
  {
    StartedApp first(home);
    first.start();
    ASSERT_TRUE(first
                    .call("set_cloud_account",
                          ordered_json{{"token", secret}, {"email", "kj@example.com"}}.dump())
                    .ok);
    first.app().close_show();
  }
  StartedApp second(home);
  second.start();
  // Both fields must come back after the restart, not just the token.
  EXPECT_EQ(second.call("get_cloud_account", "{}").value,
            (ordered_json{{"token", secret}, {"email", "kj@example.com"}}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(secret), std::string::npos) << err;
}

}  // namespace
}  // namespace orv::app
