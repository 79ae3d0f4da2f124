// The Linux hotspot through NetworkManager, against a stand-in `nmcli` that keeps its state in
// files of its folder and writes down every argument it was given, one per line.
#include "server/hotspot_nmcli.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orv::server {
namespace {

namespace fs = std::filesystem;

// The cases match "$*", the arguments joined by spaces, while the log keeps them apart and ends a
// call with "--". Files in the folder steer the answers: "stopped" makes calls exit with 8, "up"
// lists the connection as active, "refuse" rejects a start. A start passes device, wifi, hotspot,
// ifname, wlan0, con-name, the connection name and ssid first, so $9 is the network name and ${11}
// the password. A changed argument order in the driver shifts both.
constexpr const char* kFakeNmcli = R"(#!/bin/sh
dir=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a" >> "$dir/calls"; done
echo "--" >> "$dir/calls"
if [ -f "$dir/stopped" ]; then echo "Error: NetworkManager is not running." >&2; exit 8; fi
case "$*" in
  "-t -f DEVICE,TYPE device") cat "$dir/devices" ;;
  "-t -f NAME,DEVICE connection show --active")
    if [ -f "$dir/up" ]; then echo "Orvella Hotspot:wlan0"; fi
    echo 'Venue\:Main:eth0' ;;
  "-t -g 802-11-wireless.ssid connection show Orvella Hotspot") cat "$dir/ssid" ;;
  "-t -g IP4.ADDRESS device show wlan0") echo "10.42.0.1/24 | 10.42.0.9/24" ;;
  "device wifi hotspot "*)
    if [ -f "$dir/refuse" ]; then
      echo "Error: Failed to activate: 802-11-wireless-security.psk '${11}' refused." >&2; exit 4
    fi
    printf '%s\n' "$9" > "$dir/ssid"; touch "$dir/up"; echo "Device 'wlan0' successfully activated." ;;
  "connection down id Orvella Hotspot") rm -f "$dir/up"; echo "Connection deactivated" ;;
  *) echo "Error: unexpected arguments" >&2; exit 2 ;;
esac
)";

class NmcliHotspotTest : public ::testing::Test {
 protected:
  NmcliHotspotTest() {
    std::string tmpl = (fs::temp_directory_path() / "orv-nmcli-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and dir_ is taken from it afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    write("nmcli", kFakeNmcli);
    // A file written through a stream has no execute permission, and the driver has to run this
    // one as a program.
    fs::permissions(dir_ / "nmcli", fs::perms::owner_all);
    write("devices", "lo:loopback\neth0:ethernet\nwlan0:wifi\n");
  }
  ~NmcliHotspotTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next nmcli call.
    std::ofstream(dir_ / name) << text;
  }
  std::string calls() {
    // Before the first call there is no log; the stream then fails to open and the result is an
    // empty string.
    std::ifstream in(dir_ / "calls");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  NmcliHotspot driver() {
    return NmcliHotspot(find_on_path("nmcli", "/nonexistent:" + dir_.string()));
  }
  static HotspotArgs start(const std::string& ssid, const std::string& password) {
    return HotspotArgs{"start", std::string("192.168.1.20"), ssid, password};
  }
  fs::path dir_;
};

TEST_F(NmcliHotspotTest, ReportsAnIdleAdapterAndARunningHotspot) {
  auto hotspot = driver();
  auto idle = hotspot_control(HotspotArgs{"status"}, hotspot);
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(hotspot_status_json(*idle).dump(),
            R"({"supported":true,"active":false,"reason":"ready","message":"The hotspot is off. )"
            R"(This PC can host one on wlan0.","ssid":"","ip":"","source_ip":""})");

  write("up", "");
  write("ssid", "Sing: \"Night\"\n");
  auto up = hotspot_control(HotspotArgs{"status", std::string("192.168.1.20")}, hotspot);
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(hotspot_status_json(*up).dump(),
            R"({"supported":true,"active":true,"reason":"active","message":"The hotspot \"Sing: )"
            R"(\"Night\"\" is running on wlan0.","ssid":"Sing: \"Night\"","ip":"10.42.0.1",)"
            R"("source_ip":"192.168.1.20"})");
}

TEST_F(NmcliHotspotTest, StartsWithTheNameAndPasswordAsArgumentsOfTheirOwnAndStops) {
  auto hotspot = driver();
  ::testing::internal::CaptureStderr();
  // In a shell command line the quotes, the semicolon and the tilde would change the command; as
  // one argument they must arrive unchanged.
  auto r = hotspot_control(start("Venue \"1\"; rm -rf ~", "sing along 42"), hotspot);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->active);
  EXPECT_EQ(r->ssid, "Venue \"1\"; rm -rf ~");
  EXPECT_EQ(r->ip, "10.42.0.1");
  EXPECT_EQ(r->source_ip, "192.168.1.20");
  const std::string started =
      "device\nwifi\nhotspot\nifname\nwlan0\ncon-name\nOrvella Hotspot\nssid\nVenue \"1\"; rm -rf "
      "~\npassword\nsing along 42\n--\n";
  EXPECT_NE(calls().find(started), std::string::npos) << calls();

  auto stopped = hotspot_control(HotspotArgs{"stop", std::string("192.168.1.20")}, hotspot);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->active);
  EXPECT_EQ(stopped->source_ip, "192.168.1.20");
  EXPECT_NE(calls().find("connection\ndown\nid\nOrvella Hotspot\n--\n"), std::string::npos);

  // Stopping a hotspot that is not running asks NetworkManager nothing beyond its state.
  const auto before = calls();
  ASSERT_TRUE(hotspot_control(HotspotArgs{"stop"}, hotspot));
  // The log is append-only, so its earlier length marks where this stop's calls begin. The first
  // stop already left a "down" before that point.
  EXPECT_EQ(calls().find("down", before.size()), std::string::npos);
}

TEST_F(NmcliHotspotTest, ARefusedStartIsReportedWithoutThePassword) {
  write("refuse", "");
  auto hotspot = driver();
  auto r = hotspot_control(start("Sing", "hunter2-secret"), hotspot);
  ASSERT_FALSE(r);
  // The mask has eight asterisks for a password of 14 characters, so it does not show the length.
  EXPECT_EQ(r.error(),
            "Could not start the hotspot: Error: Failed to activate: "
            "802-11-wireless-security.psk '********' refused.");
}

TEST_F(NmcliHotspotTest, MachinesThatCannotHostAHotspotSaySoAndWhy) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool has_nmcli;
    std::string reason;
    std::string message;
  };
  // The cases share one folder and depend on this order: the second leaves "stopped" behind, and
  // the third must remove it before the device list is reached.
  const std::vector<Case> cases = {
      {"no NetworkManager", [] {}, false, "no_network_manager",
       "This PC has no NetworkManager, so it cannot host a hotspot. Share a Wi-Fi network from "
       "the system's own network settings instead."},
      {"NetworkManager stopped", [this] { write("stopped", ""); }, true,
       "network_manager_not_running",
       "NetworkManager is not running, so this PC cannot host a hotspot right now."},
      {"no Wi-Fi",
       [this] {
         fs::remove(dir_ / "stopped");
         write("devices", "eth0:ethernet\n");
       },
       true, "no_wifi_device",
       "This PC has no Wi-Fi adapter that NetworkManager can use for a hotspot."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    NmcliHotspot hotspot(c.has_nmcli ? find_on_path("nmcli", dir_.string()) : std::nullopt);
    for (const char* action : {"status", "start", "stop"}) {
      SCOPED_TRACE(action);
      HotspotArgs args{action};
      args.ssid = "Sing";
      args.password = "12345678";
      auto r = hotspot_control(args, hotspot);
      // A PC that cannot host gives a valid answer with supported set to false, not an error, even
      // for start and stop.
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(r->supported);
      EXPECT_FALSE(r->active);
      EXPECT_EQ(r->reason, c.reason);
      EXPECT_EQ(r->message, c.message);
    }
    // The search is case-sensitive: the connection name has a capital H, so it is the start
    // argument "hotspot" that would match.
    EXPECT_EQ(calls().find("hotspot"), std::string::npos);  // nothing was started
  }
}

TEST_F(NmcliHotspotTest, TheDefaultDriverLooksForNmcliOnPath) {
  const char* saved = std::getenv("PATH");
  // The copy is needed because setenv may invalidate the text that getenv points to.
  const std::string old = saved ? saved : "";
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto none = hotspot_control(HotspotArgs{"status"}, *default_hotspot_runner());
  ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  auto found = hotspot_control(HotspotArgs{"status"}, *default_hotspot_runner());
  ::setenv("PATH", old.c_str(), 1);
  // PATH is restored before this assertion, so a failure here cannot leave the changed value to
  // later tests.
  ASSERT_TRUE(none && found);
  EXPECT_EQ(none->reason, "no_network_manager");
  EXPECT_TRUE(found->supported);
}

TEST(NmcliText, SplitsTerseLinesAndRedacts) {
  EXPECT_EQ(split_terse_line("Orvella Hotspot:wlan0"),
            (std::vector<std::string>{"Orvella Hotspot", "wlan0"}));
  EXPECT_EQ(split_terse_line(R"(Venue\:Main:eth0)"),
            (std::vector<std::string>{"Venue:Main", "eth0"}));
  // The doubled backslash stands for one literal backslash, so the colon after it still separates,
  // and the colon at the end opens an empty third field.
  EXPECT_EQ(split_terse_line(R"(a\\:b:)"), (std::vector<std::string>{"a\\", "b", ""}));
  // Each occurrence gets its own eight asterisks, so "abcabc" becomes sixteen.
  EXPECT_EQ(redact("pw abcabc then abc", "abc"), "pw **************** then ********");
  EXPECT_EQ(redact("nothing", ""), "nothing");
  EXPECT_EQ(find_on_path("sh", "/nonexistent::/bin"), std::optional<std::string>("/bin/sh"));
  EXPECT_EQ(find_on_path("no-such-program-here", "/bin:/usr/bin"), std::nullopt);
}

}  // namespace
}  // namespace orv::server
