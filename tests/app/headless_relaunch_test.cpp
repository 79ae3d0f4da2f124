// The headless program restarting itself when the console asks (the same process id, port and
// key, the show saved first and read back), and its update check with no endpoint configured.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/orvella_child.hpp"
#include "shell/test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv::testing;

class HeadlessRelaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orv-relaunch-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(HeadlessRelaunch, RestartsInPlaceOnTheSameAddressWithTheShowKept) {
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  auto first = read_console_line(c.out);
  ASSERT_TRUE(first);
  auto call = [&](const Console& at, const std::string& cmd, const std::string& args) {
    return invoke(at.port, cmd, args, at.key).body;
  };
  EXPECT_NE(call(*first, "add_singer", R"({"name":"Kept Kim"})").find(R"("ok")"),
            std::string::npos);
  EXPECT_EQ(call(*first, "relaunch_app", "{}"), R"({"ok":null})");

  // The same process prints its console line again: same port, same key.
  auto second = read_console_line(c.out);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port, first->port);
  EXPECT_EQ(second->key, first->key);
  EXPECT_NE(call(*second, "get_singers", "{}").find("Kept Kim"), std::string::npos);

  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(c.pid), 0) << read_all(c.err);
  ::close(c.out);
  ::close(c.err);
}

TEST_F(HeadlessRelaunch, AnUpdateCheckWithoutAnEndpointFindsNothing) {
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  auto console = read_console_line(c.out);
  ASSERT_TRUE(console);
  EXPECT_EQ(invoke(console->port, "check_for_update", "{}", console->key).body, R"({"ok":null})");
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(c.pid), 0) << read_all(c.err);
  ::close(c.out);
  ::close(c.err);
}

}  // namespace
