// The desktop shell's toolkit-free parts: its configuration, the page messages, the interface
// files it serves and the dialog options. They build and run without WebKitGTK.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json/any.hpp"
#include "shell/desktop/app_config.hpp"
#include "shell/desktop/file_dialogs.hpp"
#include "shell/desktop/page_script.hpp"
#include "shell/desktop/scheme.hpp"
#include "shell/windows.hpp"

namespace orv::shell::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TEST(DesktopConfig, FiveWindowsInOrderWithOnlyTheConsoleShownAtStart) {
  // An assertion and not an expectation, because the loop reads both tables with the same index. A
  // new window needs an entry at the same position in each.
  ASSERT_EQ(kWindowSpecs.size(), kWindowLabels.size());
  for (std::size_t i = 0; i < kWindowSpecs.size(); ++i) {
    EXPECT_EQ(kWindowSpecs[i].label, kWindowLabels[i]);
    // Comparing the two truth values checks both directions: the console is visible at start and
    // the other windows are not.
    EXPECT_EQ(kWindowSpecs[i].visible, kWindowSpecs[i].label == "main");
    // Only the console lets dropped files through to its page.
    EXPECT_EQ(kWindowSpecs[i].shell_takes_drops, kWindowSpecs[i].label != "main");
  }
  const WindowSpec* shortcuts = find_window_spec("shortcuts");
  ASSERT_NE(shortcuts, nullptr);
  EXPECT_EQ(shortcuts->title, "Keyboard Shortcuts - Orvella");
  EXPECT_EQ(shortcuts->min_width, 620u);
  EXPECT_EQ(shortcuts->min_height, 520u);
  const WindowSpec* preview = find_window_spec("preview");
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->always_on_top);
  EXPECT_TRUE(preview->skip_taskbar);
  // An unknown label gives a null pointer and not some default window, so callers have to test the
  // result.
  EXPECT_EQ(find_window_spec("settings"), nullptr);
}

// The policy is compared as one string, so moving a directive fails the test even though the
// meaning would be the same. The optional arguments add the local development addresses and extra
// script sources.
TEST(DesktopConfig, ContentSecurityPolicyKeepsItsDirectiveOrder) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; "
            "img-src 'self' data: blob: https://api.orvella.com; "
            "media-src 'self' blob: http://kjvideo.localhost kjvideo:; "
            "connect-src 'self' ipc: http://ipc.localhost https://api.orvella.com; "
            "object-src 'none'; frame-src 'none'");
  // The extra source has to land directly behind 'self' in script-src. That is also where the
  // hashes of a page's inline scripts go.
  const std::string dev = content_security_policy(true, "'sha256-x'");
  EXPECT_NE(dev.find("script-src 'self' 'sha256-x'; "), std::string::npos) << dev;
  EXPECT_NE(dev.find("https://api.orvella.com ws://localhost:1420 http://localhost:1420; "),
            std::string::npos)
      << dev;
}

// Permission depends on the pair of window and operation. The console may show windows but not
// hide itself, while the lyrics and shortcuts windows may hide but, for lyrics, not show. An
// operation or window that is not known is refused, even for "app.version", which the rotation
// window may ask for.
TEST(DesktopConfig, ShellOperationsFollowEachWindowsGrants) {
  struct Case {
    const char* window;
    const char* op;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "window.show", true},
      {"lyrics", "window.show", false},
      {"main", "window.unminimize", true},
      {"rotation", "window.set_focus", false},
      {"main", "window.hide", false},
      {"lyrics", "window.hide", true},
      {"shortcuts", "window.hide", true},
      {"main", "dialog.open", true},
      {"preview", "dialog.save", false},
      {"lyrics", "dialog.message", false},
      {"main", "process.relaunch", true},
      {"rotation", "process.exit", false},
      {"main", "updater.check", true},
      {"preview", "updater.install", false},
      {"preview", "event.emit_to", true},
      {"shortcuts", "window.is_visible", true},
      {"lyrics", "window.toggle_maximize", true},
      {"rotation", "app.version", true},
      // Granted to nobody.
      {"main", "window.close", false},
      {"main", "window.set_fullscreen", false},
      {"main", "window_state.save", false},
      {"main", "", false},
      // Not a window of this program.
      {"settings", "app.version", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_op_allowed(c.window, c.op), c.allowed) << c.window << " " << c.op;
  }
}

// Text that is not JSON, a JSON array and a key of the wrong type give the same error as a wrong
// key, so a sender without the key learns nothing about what else was wrong. A longer key that
// begins with the right one fails too. With the right key, the missing `cmd` gets its own message.
TEST(PageMessage, TheKeyIsCheckedBeforeAnythingElse) {
  const InvokeKey key("right-key");
  for (const char* text :
       {R"({"key":"wrong","cmd":"x"})", R"({"cmd":"x"})", R"({"key":7,"cmd":"x"})",
        R"(["right-key"])", "not json", R"({"key":"right-key-and-more","cmd":"x"})"}) {
    auto m = parse_page_message(text, key);
    ASSERT_FALSE(m.has_value()) << text;
    EXPECT_EQ(m.error(), "invalid or missing invoke key") << text;
  }
  auto no_cmd = parse_page_message(R"({"key":"right-key","args":{}})", key);
  ASSERT_FALSE(no_cmd.has_value());
  EXPECT_EQ(no_cmd.error(), "invalid message: `cmd` must be a string");
}

TEST(PageMessage, CarriesArgumentsBytesAndHeaders) {
  const InvokeKey key("k");
  auto m = parse_page_message(
      R"({"key":"k","cmd":"add_song","args":{"singerName":"Ann","n":[1,2]},"headers":{"X-Thing":"v"}})",
      key);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->cmd, "add_song");
  EXPECT_FALSE(m->is_shell_op());
  // `args` is a pointer that stays null when the message has none, as in the raw message below, so
  // it is checked before it is read.
  ASSERT_NE(m->args, nullptr);
  EXPECT_EQ(json::to_ordered_nlohmann(*m->args).dump(), R"({"singerName":"Ann","n":[1,2]})");
  ASSERT_EQ(m->headers.size(), 1u);
  // The header's name is lowered on the way in, and its value is kept as sent. Commands therefore
  // look headers up in lower case.
  EXPECT_EQ(m->headers[0], (std::pair<std::string, std::string>{"x-thing", "v"}));
  EXPECT_FALSE(m->raw.has_value());

  // The "shell:" prefix sets a shell operation apart from a command; shell_op() returns what
  // follows it.
  auto raw = parse_page_message(R"({"key":"k","cmd":"shell:dialog.open","raw":"AAEC/w=="})", key);
  ASSERT_TRUE(raw.has_value()) << raw.error();
  EXPECT_TRUE(raw->is_shell_op());
  EXPECT_EQ(raw->shell_op(), "dialog.open");
  // The length is given because the bytes start with a zero. Built from the literal alone, the
  // string would end there and be empty.
  EXPECT_EQ(raw->raw, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(raw->args, nullptr);

  // Key and command are valid in each of these, so the refusal comes from `raw` or `headers`.
  for (const char* bad :
       {R"({"key":"k","cmd":"c","raw":"@@@"})", R"({"key":"k","cmd":"c","raw":5})",
        R"({"key":"k","cmd":"c","headers":{"a":1}})", R"({"key":"k","cmd":"c","headers":"a"})"}) {
    EXPECT_FALSE(parse_page_message(bad, key).has_value()) << bad;
  }
}

TEST(PageScript, EmbedsTheKeyAndLabelAsStringLiterals) {
  // The quote inside the key must be escaped or it would end the JavaScript literal early. The
  // "</script>" part is expected unchanged.
  const std::string script = page_script("k\"e</script>y", "lyrics");
  EXPECT_NE(script.find(R"(const KEY = "k\"e</script>y";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const LABEL = "lyrics";)"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
}

// The hash covers the text between the tags, so the same "alert(1)" gives the same value whatever
// the tag's case or attributes. A script with `src` is left out, but `data-src` is a different
// attribute and does not count. Repeated scripts give repeated hashes, joined by a space so the
// result fits into a policy directive.
TEST(InterfaceFiles, InlineScriptsAreHashedAndExternalOnesAreNot) {
  EXPECT_EQ(inline_script_hashes("<p>no scripts</p>"), "");
  EXPECT_EQ(inline_script_hashes("<script>alert(1)</script>"),
            "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
  EXPECT_EQ(inline_script_hashes("<SCRIPT type=\"module\">alert(1)</Script>"
                                 "<script src=\"app.js\"></script>"
                                 "<script data-src=\"x\">alert(1)</script>"),
            "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=' "
            "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
  // The longer tag name must not match as "script", and a script without its closing tag yields no
  // hash.
  EXPECT_EQ(inline_script_hashes("<scripts>alert(1)</script>"), "");
  EXPECT_EQ(inline_script_hashes("<script>unclosed"), "");
}

class InterfaceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("orv-desk-files-" + std::to_string(::getpid()));
    // The folder's name holds just the process id, so one left by an interrupted run may turn up
    // again and is cleared first.
    fs::remove_all(base_);
    fs::create_directories(base_ / "ui" / "assets");
    fs::create_directories(base_ / "ui" / "nb-backgrounds");
    std::ofstream(base_ / "ui" / "index.html") << "<script>alert(1)</script>";
    // Four escaped bytes and "jpeg" make the 8 bytes expected below. The last escape ends before
    // the j because that is not a hexadecimal digit.
    std::ofstream(base_ / "ui" / "nb-backgrounds" / "bg1.jpg") << "\xff\xd8\xff\xe0jpeg";
    std::ofstream(base_ / "ui" / "assets" / "app.js") << "console.log(1);";
    std::ofstream(base_ / "secret.txt") << "no";
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(InterfaceFilesTest, PagesCarryThePolicyAndOtherFilesStream) {
  // A page comes back as text in memory, together with a policy that holds the hashes of its
  // inline scripts. Other files come back as a FileSegment, which names a range of the file
  // instead of its content.
  SchemeResponse page = serve_interface_file(base_ / "ui", "/");
  EXPECT_EQ(page.status, 200);
  // The headers are then read by position, with the content type first and the policy third, so
  // their order matters here.
  ASSERT_EQ(page.headers.size(), 3u);
  EXPECT_EQ(page.headers[0].second, "text/html; charset=utf-8");
  EXPECT_EQ(page.headers[2].first, "Content-Security-Policy");
  EXPECT_NE(page.headers[2].second.find(
                "script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='; "),
            std::string::npos);
  EXPECT_EQ(std::get<std::string>(page.body), "<script>alert(1)</script>");

  SchemeResponse js = serve_interface_file(base_ / "ui", "/assets/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.headers[0].second, "text/javascript; charset=utf-8");
  ASSERT_TRUE(std::holds_alternative<FileSegment>(js.body));
  // "console.log(1);" is 15 characters, so the segment spans the whole file.
  EXPECT_EQ(std::get<FileSegment>(js.body).length, 15u);
  EXPECT_EQ(std::get<FileSegment>(js.body).offset, 0u);

  // The title-screen thumbnails the interface build paints, as the look controls ask for them.
  SchemeResponse thumb = serve_interface_file(base_ / "ui", "/nb-backgrounds/bg1.jpg");
  EXPECT_EQ(thumb.status, 200);
  EXPECT_EQ(thumb.headers[0].second, "image/jpeg");
  ASSERT_TRUE(std::holds_alternative<FileSegment>(thumb.body));
  EXPECT_EQ(std::get<FileSegment>(thumb.body).length, 8u);
}

TEST_F(InterfaceFilesTest, NothingOutsideTheFolderIsServed) {
  // A folder is answered like a missing file, with no listing, and no headers go out with either.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/missing.js", "/assets"}) {
    SchemeResponse r = serve_interface_file(base_ / "ui", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.headers.empty()) << path;
  }
  // Joined to an empty folder path, a file name would be relative to the working directory, so
  // this case must end in 404 as well.
  EXPECT_EQ(serve_interface_file({}, "/").status, 404);
}

TEST(DialogOptions, ReadsThePagesOptions) {
  // The second argument says whether the options are for a save dialog; false means an open
  // dialog.
  auto open = read_file_dialog_options(
      ordered_json::parse(R"({"title":"Pick","directory":true,"multiple":true,
        "filters":[{"name":"CSV","extensions":["csv","txt"]}],"defaultPath":"/tmp/x.csv"})"),
      false);
  ASSERT_TRUE(open.has_value()) << open.error();
  EXPECT_EQ(open->title, "Pick");
  EXPECT_TRUE(open->directory);
  EXPECT_TRUE(open->multiple);
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"csv", "txt"}));
  // The answer's shape follows the options: null when nothing was chosen, an array when several
  // files were allowed, and a plain string for one file, as for the save dialog below.
  EXPECT_EQ(file_dialog_answer(*open, {}), nullptr);
  EXPECT_EQ(file_dialog_answer(*open, {"/a", "/b"}), ordered_json({"/a", "/b"}));

  auto save = read_file_dialog_options(ordered_json::parse(R"({"multiple":true})"), true);
  ASSERT_TRUE(save.has_value());
  EXPECT_FALSE(save->multiple);  // a save dialog names one file
  EXPECT_EQ(file_dialog_answer(*save, {"/a"}), "/a");

  // A value of the wrong type fails the whole read and is not replaced by a default. So do a
  // filter without extensions, an empty extension and options that are not an object.
  for (const char* bad :
       {R"({"title":3})", R"({"directory":"yes"})", R"({"filters":{}})",
        R"({"filters":[{"name":"x"}]})", R"({"filters":[{"extensions":[""]}]})", R"([1])"}) {
    EXPECT_FALSE(read_file_dialog_options(ordered_json::parse(bad), false).has_value()) << bad;
  }

  // The page sends kind and buttons as text, which the reader maps to enum values.
  auto message = read_message_dialog_options(
      ordered_json::parse(R"({"message":"Sure?","kind":"warning","buttons":"yes_no"})"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->kind, MessageKind::warning);
  EXPECT_EQ(message->buttons, MessageButtons::yes_no);
  EXPECT_FALSE(read_message_dialog_options(ordered_json::parse(R"({"kind":"loud"})")).has_value());
  EXPECT_FALSE(
      read_message_dialog_options(ordered_json::parse(R"({"buttons":"maybe"})")).has_value());
}

}  // namespace
}  // namespace orv::shell::desktop
