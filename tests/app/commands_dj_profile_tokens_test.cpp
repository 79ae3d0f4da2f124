// The DJ profiles' cloud sync tokens: kept by the core under their own settings rows, found
// again without regard to case, and forgotten by an empty token.
#include "app/commands/dj_profile_tokens.hpp"
#include "app/commands/settings.hpp"
#include "app/request_fixture.hpp"
#include "catalog/host_tables.hpp"

namespace orv::reqtest {
namespace {

class DjProfileTokens : public RequestFixture {
 protected:
  DjProfileTokens() {
    app::register_dj_profile_token_commands(registry());
    app::register_settings_commands(registry());
  }
};

TEST_F(DjProfileTokens, KeepsATokenPerProfileApartFromTheProfilesSetting) {
  EXPECT_TRUE(ok("get_dj_profile_sync_token", R"({"name":"DJ Ana"})").is_null());
  ok("set_dj_profile_sync_token", R"({"name":"DJ Ana","token":"tok-ana"})");
  ok("set_dj_profile_sync_token", R"({"name":"Ben","token":"tok-ben"})");
  EXPECT_EQ(ok("get_dj_profile_sync_token", R"({"name":"  dj ANA "})"), "tok-ana");
  EXPECT_EQ(ok("get_dj_profile_sync_token", R"({"name":"Ben"})"), "tok-ben");
  // Neither the profiles' own setting nor the settings commands can read it.
  EXPECT_TRUE(ok("get_app_setting", R"({"key":"dj_profiles"})").is_null());
  EXPECT_EQ(error("get_app_setting", R"({"key":"dj_profile_sync_token:dj ana"})"),
            "unknown app setting: dj_profile_sync_token:dj ana");

  ok("set_dj_profile_sync_token", R"({"name":"DJ Ana","token":null})");
  EXPECT_TRUE(ok("get_dj_profile_sync_token", R"({"name":"DJ Ana"})").is_null());
  EXPECT_EQ(ok("get_dj_profile_sync_token", R"({"name":"Ben"})"), "tok-ben");
  EXPECT_EQ(error("set_dj_profile_sync_token", R"({"name":"  ","token":"x"})"),
            "A DJ profile needs a name.");
}

}  // namespace
}  // namespace orv::reqtest
