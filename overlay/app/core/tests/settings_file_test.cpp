// What the app does with whatever sits at settings.json: unusable files are
// kept aside before the first write, only regular files are read, links are
// written through.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "test_support.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

// A test plants something at the path of settings.json, calls register_state() to have it read,
// then saves through a command and looks at what is on disk. The planting has to come first, since
// the state is read at registration.
class SettingsFileTest : public CoreTest {
 protected:
  fs::path config() const { return settings_file().parent_path(); }
  // Files in `folder` named "<name>.invalid-<time>".
  std::vector<fs::path> asides(const fs::path& folder, const std::string& name = "settings.json") const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind(name + ".invalid-", 0) == 0) out.push_back(e.path());
    return out;
  }
  // An empty config folder with `plant` run on settings.json's path, and the
  // app's state dropped so the next register_state() reads it.
  void plant_settings(const std::function<void(const fs::path&)>& plant) {
    fs::remove_all(config());
    fs::create_directories(config());
    plant(settings_file());
    app->state_registry().clear();
  }
  // Uses lstat() so that a link is reported as a link and not as its target. The result also holds
  // the file type, so callers mask it with 0777 or use S_ISREG; 0 means that nothing is there.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
  }
};

TEST_F(SettingsFileTest, UnusableFilesAreKeptAsideBeforeTheFirstWrite) {
  // Valid JSON, but the opacity is a string. One wrong field makes the whole file unusable, and
  // the token in it is why its bytes must not be lost.
  const std::string bad_field = R"({"opacity":"0.9","overlay_token":"secret","sync_enabled":true})";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::optional<std::string> kept;  // the aside file's bytes; nullopt: no aside
  };
  // The file over the limit is spaces followed by "{}", which would be valid JSON, so its size
  // alone makes it unusable. An empty file is kept aside as well, unlike a missing one.
  const std::vector<Case> cases = {
      {"one field of the wrong type", [&](const fs::path& f) { write_file(f, bad_field); }, bad_field},
      {"not JSON", [](const fs::path& f) { write_file(f, "{\"overlay_token\":\"secret\""); },
       "{\"overlay_token\":\"secret\""},
      {"empty", [](const fs::path& f) { write_file(f, ""); }, ""},
      {"over a MiB", [](const fs::path& f) { write_file(f, std::string(settings::kMaxFileBytes, ' ') + "{}"); },
       std::string(settings::kMaxFileBytes, ' ') + "{}"},
      {"a usable file is simply replaced", [](const fs::path& f) { write_file(f, R"({"opacity":0.5})"); },
       std::nullopt},
      {"no file", [](const fs::path&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant_settings(c.plant);
    register_state();
    // Defaults are checked only for unusable files; the usable one has an opacity of 0.5 and would
    // not match.
    if (c.kept) {
      EXPECT_EQ(settings::get_settings(*app), settings::Settings{});
    }
    ASSERT_TRUE(call("set_settings", {{"opacity", 0.85}, {"fontScale", 1.1}}).ok());
    ASSERT_TRUE(call("set_sync_enabled", {{"enabled", false}}).ok());  // a second write adds no second copy

    auto on_disk = settings::parse_file_text(read_file(settings_file()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->opacity, 0.85);
    EXPECT_EQ(mode_of(settings_file()) & 0777, 0600u);
    const auto kept = asides(config());
    // Still one after two writes: the first moved the bad file away and left a good one, so the
    // second has nothing to keep.
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(read_file(kept[0]), *c.kept);
      EXPECT_EQ(mode_of(kept[0]) & 0777, 0600u);
      // "<name>.invalid-YYYYMMDDTHHMMSSZ"
      EXPECT_EQ(kept[0].filename().string().size(), std::string("settings.json.invalid-20260101T000000Z").size());
    }
  }
}

// The time in the name counts whole seconds, and three quick saves usually fall within one. Each
// copy must still get a name of its own.
TEST_F(SettingsFileTest, AsidesNeverReplaceEachOther) {
  for (int i = 0; i < 3; ++i) {
    // Overwrites the good file of the round before, so each save meets a new unusable file.
    write_file(settings_file(), "bad " + std::to_string(i));
    settings::Settings s;
    s.opacity = 0.5;
    ASSERT_TRUE(settings::save_to(settings_file(), s));
  }
  auto kept = asides(config());
  ASSERT_EQ(kept.size(), 3u);
  std::set<std::string> texts;
  // A set, because the folder's listing has no fixed order. Three files with three different texts
  // mean that none was overwritten.
  for (auto& k : kept) texts.insert(read_file(k));
  EXPECT_EQ(texts, (std::set<std::string>{"bad 0", "bad 1", "bad 2"}));
}

TEST_F(SettingsFileTest, OnlyRegularFilesAreReadAndSpecialOnesAreReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  // Reading these plainly would hang or never end: opening a FIFO waits for a writer, and
  // /dev/zero has no end. The links check that the type of the target counts, not that of the
  // link.
  const std::vector<Case> cases = {
      {"a FIFO nobody writes to", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
      {"a link to a FIFO", [this](const fs::path& f) {
         ::mkfifo((dir.path() / "fifo").c_str(), 0600);
         fs::create_symlink(dir.path() / "fifo", f);
       }},
      {"a link loop", [](const fs::path& f) { fs::create_symlink(f, f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant_settings(c.plant);
    EXPECT_EQ(settings::service_url_in(settings_file()), std::nullopt);  // read before the shell starts
    register_state();  // returns: nothing blocks on the FIFO
    EXPECT_EQ(settings::get_settings(*app), settings::Settings{});
    ASSERT_TRUE(call("set_settings", {{"opacity", 0.85}, {"fontScale", 1.1}}).ok());
    // mode_of() does not follow links, so this also proves that the link itself was replaced by a
    // real file.
    EXPECT_TRUE(S_ISREG(mode_of(settings_file())));
    EXPECT_EQ(settings::parse_file_text(read_file(settings_file()))->opacity, 0.85);
    // Nothing is kept, as these have no contents of the player's to lose.
    EXPECT_TRUE(asides(config()).empty());
  }
  // The targets must be untouched: only the links to them were replaced. The FIFO is the one the
  // third case made.
  EXPECT_TRUE(S_ISCHR(mode_of("/dev/zero")));
  EXPECT_TRUE(S_ISFIFO(mode_of(dir.path() / "fifo")));
}

// Unlike a FIFO, a folder may hold the player's files, so it is moved aside whole with its
// contents.
TEST_F(SettingsFileTest, AFolderInTheFilesPlaceIsKeptAsideAndTheSettingsAreWritten) {
  plant_settings([](const fs::path& f) {
    fs::create_directories(f);
    write_file(f / "note.txt", "mine");
  });
  register_state();
  EXPECT_EQ(settings::get_settings(*app), settings::Settings{});
  ASSERT_TRUE(call("set_settings", {{"opacity", 0.85}, {"fontScale", 1.1}}).ok());
  EXPECT_TRUE(S_ISREG(mode_of(settings_file())));
  EXPECT_EQ(settings::parse_file_text(read_file(settings_file()))->opacity, 0.85);
  const auto kept = asides(config());
  ASSERT_EQ(kept.size(), 1u);
  // A folder needs the execute bit to be entered, hence 0700 where a file kept aside has 0600.
  EXPECT_EQ(mode_of(kept[0]) & 0777, 0700u);
  EXPECT_EQ(read_file(kept[0] / "note.txt"), "mine");
}

TEST_F(SettingsFileTest, ALinkedFileIsReadAndWrittenThroughTheLink) {
  // Stands for a folder of the user's own, outside the app's config folder. Its mode is set to
  // 0755 and checked after the save.
  const fs::path dots = dir.path() / "dotfiles";
  const fs::path target = dots / "korvane.json";
  fs::create_directories(dots);
  ::chmod(dots.c_str(), 0755);
  struct Case {
    const char* name;
    std::optional<std::string> target_text;  // nullopt: the link dangles
    bool relative;
    bool bad;
  };
  const std::vector<Case> cases = {
      {"absolute link to a good file", R"({"overlay_token":"tok","sync_enabled":true})", false, false},
      {"relative link to a good file", R"({"overlay_token":"tok","sync_enabled":true})", true, false},
      {"link to a bad file", R"({"overlay_token":5})", false, true},
      {"dangling link", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    fs::create_directories(config());
    // Copies kept by an earlier case would spoil the count at the end of this one.
    for (auto& k : asides(dots, "korvane.json")) fs::remove(k);
    fs::remove(target);
    if (c.target_text) write_file(target, *c.target_text);
    // Two hops: settings.json -> link.json -> the dotfile.
    fs::create_symlink(c.relative ? fs::path("../dotfiles/korvane.json") : target, dir.path() / "link.json.tmp");
    // Removes the link of the case before, not the file it points to.
    fs::remove(dir.path() / "dotfiles" / "link.json");
    // Moves the link without changing its text. A relative link is resolved from the folder it
    // lies in, so "../dotfiles/korvane.json" is right once the link is in dotfiles.
    fs::rename(dir.path() / "link.json.tmp", dots / "link.json");
    fs::create_symlink(c.relative ? fs::path("../dotfiles/link.json") : dots / "link.json", settings_file());

    app->state_registry().clear();
    register_state();
    const bool good = c.target_text && !c.bad;
    // The token proves that the file was read through both links. A bad or missing target gives
    // none.
    EXPECT_EQ(settings::get_sync_config(*app).token, good ? std::optional<std::string>("tok") : std::nullopt);
    ASSERT_TRUE(call("set_settings", {{"opacity", 0.85}, {"fontScale", 1.1}}).ok());

    // The save must land at the end of the chain; replacing either link with a file would cut the
    // user's dotfile off from the app.
    EXPECT_TRUE(fs::is_symlink(settings_file()));
    EXPECT_TRUE(fs::is_symlink(dots / "link.json"));
    auto on_disk = settings::parse_file_text(read_file(target));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->opacity, 0.85);
    EXPECT_EQ(on_disk->overlay_token, good ? std::optional<std::string>("tok") : std::nullopt);
    EXPECT_EQ(mode_of(dots) & 0777, 0755u) << "the linked-to folder is left as the user set it";
    // The copy lies beside the target and takes the target's name, not that of settings.json.
    const auto kept = asides(dots, "korvane.json");
    ASSERT_EQ(kept.size(), c.bad ? 1u : 0u);
    if (c.bad) {
      EXPECT_EQ(read_file(kept[0]), *c.target_text);
    }
  }
}

}  // namespace
}  // namespace kvn::test
