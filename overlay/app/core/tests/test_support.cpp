/*
 * Shared helpers for the core tests: temporary folders, whole-file reading and writing, captured
 * output, and the CoreTest fixture. SetUp builds an in-memory app with a hidden main window,
 * register_state then loads settings from its folders, and call or handled sends commands to it.
 */
#include "test_support.hpp"

#include <fstream>
#include <random>
#include <sstream>

namespace kvn::test {

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / ("kvn-core-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, which the settings parser refuses.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::pair<int, std::string> printed(const std::function<int(std::FILE*)>& run) {
  std::FILE* f = std::tmpfile();
  const int rc = run(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  std::fclose(f);
  return {rc, out};
}

// Replaces old content; the temporary stream closes at the end of the statement, so the text can
// be read on return.
void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void CoreTest::SetUp() {
  app = std::make_shared<MemoryApp>();
  app->set_dirs_root(dir.path());
  kvn_shell::WindowOptions o;
  o.label = "main";
  o.visible = false;
  main = app->add_window(o);
}

// The file is read here, so a test must write it beforehand. The settle time matters only with a
// saver.
void CoreTest::register_state(bool with_saver, std::chrono::milliseconds settle) {
  app->manage(std::make_shared<settings::SharedSettings>(settings::load(*app)));
  if (with_saver)
    app->manage(std::make_shared<settings::FrameSaverTx>(settings::spawn_frame_saver(*app, settle)));
  app->manage(std::make_shared<settings::FramePersist>(true));
  app->manage(std::make_shared<GameState>());
  app->manage(std::make_shared<ActiveComp>());
}

kvn_shell::Reply CoreTest::call(const std::string& command, Json args, const std::string& window) {
  // Shared with the responder, so an answer that comes after the timeout still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<kvn_shell::Reply>>();
  auto future = promise->get_future();
  kvn_shell::Invocation inv{command, std::move(args), window,
                            std::make_shared<kvn_shell::Responder>(
                                [promise](kvn_shell::Reply r) { promise->set_value(std::move(r)); })};
  EXPECT_TRUE(handle_command(*app, inv)) << command;
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << command << " never answered";
    return kvn_shell::Reply{kvn_shell::Reply::Rejected{"no answer"}};
  }
  return future.get();
}

bool CoreTest::handled(const std::string& command) {
  // Captured by reference, so the answer must arrive before this method returns.
  bool answered = false;
  kvn_shell::Invocation inv{command, Json::object(), "main",
                            std::make_shared<kvn_shell::Responder>([&](kvn_shell::Reply) { answered = true; })};
  const bool known = handle_command(*app, inv);
  EXPECT_EQ(known, answered) << command;
  return known;
}

}  // namespace kvn::test
