// The no-bus instance channel against hostile folders and peers.
#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "kvn_shell_gtk/instance.hpp"

namespace fs = std::filesystem;
using kvn_shell_gtk::InstanceChannel;

namespace {

// A fresh folder for each test, removed at the end of its scope. Tests declare it before their
// channels, so the channels are destroyed first, while their folder still exists.
struct Scratch {
  Scratch() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kvn-inst-XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    // The owner's permissions are put back first so that the removal can enter the folder. Both
    // calls take an error_code, since an exception must not leave a destructor.
    fs::permissions(root, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }
  fs::path root;
};

uid_t nobody() {
  const passwd* pw = getpwnam("nobody");
  // The numeric fallback keeps the tests running where the account database has no such name.
  return pw ? pw->pw_uid : 65534;
}

// Returns a connected descriptor that the caller must close, or -1 when nothing accepts
// connections at the path.
int connect_to(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed above and the copy stops one byte short of the array, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs the default main context until `done` or a generous minute passes.
bool spin_until(const std::function<bool()>& done) {
  // 6000 rounds with a 10 ms sleep each make up the minute. The iterations never block, so the
  // condition is looked at again in every round even when no event arrives.
  for (int i = 0; i < 6000 && !done(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) g_usleep(10000);
  }
  return done();
}

}  // namespace

// Each case plants a different obstacle where the channel wants its folder, then expects the same
// three things: an error text, no primary role and no lock file.
TEST(InstancePrivateFolder, AFolderThatIsNotOursOrNotPrivateIsAnError) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> plant;  // returns the channel's folder
    bool root_only;
  };
  const std::vector<Case> cases = {
      {"a file in its place", [](const fs::path& r) {
         std::FILE* f = std::fopen((r / "run").c_str(), "w");
         std::fclose(f);
         return r / "run";
       }, false},
      {"a link to a folder of ours", [](const fs::path& r) {
         fs::create_directory(r / "elsewhere");
         // The link's target belongs to us, so ownership alone would pass. The case fails only if
         // the link itself is refused.
         fs::create_directory_symlink(r / "elsewhere", r / "run");
         return r / "run";
       }, false},
      {"under a file: cannot be made", [](const fs::path& r) {
         std::FILE* f = std::fopen((r / "file").c_str(), "w");
         std::fclose(f);
         return r / "file" / "run";
       }, false},
      {"another user's folder", [](const fs::path& r) {
         fs::create_directory(r / "run");
         ::chmod((r / "run").c_str(), 0777);
         // A group of -1 leaves the group unchanged, so only the owner differs from a folder of
         // ours.
         EXPECT_EQ(::chown((r / "run").c_str(), nobody(), static_cast<gid_t>(-1)), 0);
         return r / "run";
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves out this case only. GTEST_SKIP would end the whole test and lose the others.
    if (c.root_only && ::geteuid() != 0) continue;  // only root can give a folder away
    Scratch s;
    const fs::path dir = c.plant(s.root);
    InstanceChannel channel(dir);
    EXPECT_FALSE(channel.error().empty());
    EXPECT_FALSE(channel.primary());
    // exists() follows links, so for the link case this also shows that nothing was created in the
    // folder it points to.
    EXPECT_FALSE(fs::exists(dir / "instance.lock"));
  }
}

TEST(InstancePrivateFolder, OurOwnFolderIsMadePrivate) {
  Scratch s;
  fs::create_directory(s.root / "run");
  ::chmod((s.root / "run").c_str(), 0755);
  InstanceChannel channel(s.root / "run");
  EXPECT_TRUE(channel.error().empty()) << channel.error();
  EXPECT_TRUE(channel.primary());
  struct stat st {};
  ASSERT_EQ(::stat((s.root / "run").c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well as the permissions, so 0755 must have become
  // exactly 0700 with no special bit set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A listener of another user at our socket path receives nothing.
TEST(InstancePeers, LinksAreNeverSentToAnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  Scratch s;
  const fs::path dir = s.root / "run";
  // It never calls listen(), which leaves the socket path free for the child to bind.
  InstanceChannel primary(dir);  // holds the lock: the next channel forwards
  ASSERT_TRUE(primary.primary());
  // Two pipes join the processes: "ready" tells the parent that the child is listening, and
  // "report" brings back the number of bytes the child received.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  // The child leaves only through _exit, so it never runs the parent's destructors or the rest of
  // the test run. Codes 2, 3 and 4 tell which step failed.
  if (child == 0) {
    // Bind as root in our folder, then listen as "nobody": the listening
    // peer's credentials are taken at listen().
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, primary.socket_path().c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    // This has to follow bind(), because the private folder would not let the other user create
    // the socket. Real, effective and saved ids all change.
    if (::setresuid(nobody(), nobody(), nobody()) != 0) ::_exit(3);
    if (::listen(fd, 8) != 0) ::_exit(4);
    (void)!::write(ready[1], "r", 1);
    int conn = ::accept(fd, nullptr, nullptr);
    std::size_t total = 0;
    char buf[256];
    // Counts until the connection closes, so even one byte sent before the refusal would show up
    // in the total.
    for (ssize_t n; conn >= 0 && (n = ::read(conn, buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
    (void)!::write(report[1], &total, sizeof total);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(report[1]);
  char r;
  // Without this wait, forward() could fail merely because nobody was listening yet. The parent
  // has closed its own write end, so a child that exits early gives a read of 0 and a failed
  // assertion, not a hang.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);

  InstanceChannel second(dir);
  EXPECT_TRUE(second.error().empty());
  EXPECT_FALSE(second.primary());
  EXPECT_FALSE(second.forward({"kvn://connect?token=secret"}));
  // Starts at a value other than 0 so that the check below passes only on a count the child really
  // sent.
  std::size_t received = 99;
  ASSERT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, 0u);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  ::close(report[0]);
}

// A peer that sends a byte now and then never holds up the main loop: other
// launches are served meanwhile.
TEST(InstancePeers, ASlowPeerDoesNotFreezeTheMainLoop) {
  Scratch s;
  // The deadline is far longer than the slow peer's 30 seconds, so a cut connection cannot be what
  // lets the other launch through.
  InstanceChannel primary(s.root / "run", std::chrono::minutes(5));
  std::vector<std::vector<std::string>> got;
  ASSERT_TRUE(primary.listen([&](std::vector<std::string> b) { got.push_back(std::move(b)); }));

  std::atomic<bool> stop{false}, slow_done{false};
  std::thread slow([&] {
    int fd = connect_to(primary.socket_path());
    // 600 bytes at 50 ms apart last about 30 seconds, within the minute spin_until allows. A loop
    // held up by this peer would therefore find slow_done set.
    for (int i = 0; i < 600 && !stop && fd >= 0; ++i) {
      // MSG_NOSIGNAL turns a closed connection into a failed send, where SIGPIPE would end the
      // test process.
      if (::send(fd, "k", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd >= 0) ::close(fd);
    slow_done = true;
  });
  // Let the slow peer be accepted and start dribbling first.
  for (int i = 0; i < 20; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Twenty rounds give about 200 ms, enough for roughly four bytes to arrive.
    g_usleep(10000);
  }
  bool forwarded = false;
  // forward() runs on its own thread so that this one can keep turning the main context. The plain
  // bool is read only after join().
  std::thread fast([&] {
    InstanceChannel other(s.root / "run");
    forwarded = other.forward({"kvn://connect?token=fast"});
  });
  ASSERT_TRUE(spin_until([&] { return !got.empty(); }));
  // Must be checked before stop is set, since that ends the slow peer too.
  EXPECT_FALSE(slow_done) << "the batch waited for the slow peer";
  stop = true;
  fast.join();
  slow.join();
  EXPECT_TRUE(forwarded);
  EXPECT_EQ(got.front(), std::vector<std::string>{"kvn://connect?token=fast"});
}

// A connection that never finishes its batch is dropped at its deadline and
// delivers nothing.
TEST(InstancePeers, AConnectionIsCutAtItsDeadline) {
  Scratch s;
  InstanceChannel primary(s.root / "run", std::chrono::milliseconds(200));
  std::vector<std::vector<std::string>> got;
  ASSERT_TRUE(primary.listen([&](std::vector<std::string> b) { got.push_back(std::move(b)); }));
  int fd = connect_to(primary.socket_path());
  ASSERT_GE(fd, 0);
  // The 25 bytes are a whole line with its newline. Only the end of the batch is missing, so the
  // empty result below shows that a complete line is not delivered by itself.
  ASSERT_EQ(::send(fd, "kvn://connect?token=late\n", 25, MSG_NOSIGNAL), 25);
  // Never shut down: the primary must close on its own.
  std::atomic<bool> closed{false};
  std::thread watch([&] {
    char b;
    // The read blocks, hence the thread. Only an orderly close gives 0; an error gives -1 and
    // leaves the flag false.
    closed = ::read(fd, &b, 1) == 0;
  });
  EXPECT_TRUE(spin_until([&] { return closed.load(); }));
  watch.join();
  ::close(fd);
  EXPECT_TRUE(got.empty());
}
