// kvn-service: Korvane's statistics web service and its operator commands.
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "cli.hpp"
#include "http_server.hpp"
#include "service.hpp"
#include "tokens.hpp"

namespace {

using namespace kvn_service;

// Printed on stdout by --help, and on stderr by usage_error after the reason.
const char* kUsage =
    "usage:\n"
    "  kvn-service [serve] --db URL [--listen ADDR:PORT] [--catalogue FILE] [--comps FILE] [--min-games N]\n"
    "              [--public-accounts] [--cors-origin ORIGIN]... [--threads N] [--writes-per-minute N]\n"
    "              [--art-upstream URL] [--cache-ms N] [--header-timeout S] [--body-timeout S]\n"
    "              [--keep-alive-timeout S] [--max-connections N] [--max-connections-per-client N]\n"
    "              [--server-name NAME]... [--tokens-per-hour N] [--access-log FILE]\n"
    "  kvn-service token create --db URL [--name NAME]\n"
    "  kvn-service token revoke --db URL < TOKENS     (one token a line)\n"
    "  kvn-service import --db URL LOG...\n"
    "  kvn-service catalogue build LOG... > catalogue.json\n"
    "URL: sqlite:PATH (default engine; a bare path is SQLite too) or postgresql://...\n";

// Ends the process with status 2, which sets a wrong command line apart from the 1 that failures
// at run time return. Being noreturn, it lets to_int and main end on a call to it without a return
// value.
[[noreturn]] void usage_error(const std::string& what) {
  std::cerr << "kvn-service: " << what << "\n" << kUsage;
  std::exit(2);
}

// A cursor over the command line words. `at` is the next word to read, and main moves it past the
// command words before it hands the cursor on.
struct Args {
  std::vector<std::string> words;
  std::size_t at = 0;
  bool done() const { return at >= words.size(); }
  // Needs done() to be false, since nothing here checks the index.
  const std::string& peek() const { return words[at]; }
  // Called while `at` still stands on the option itself. With the words --db x and `at` 0 it moves
  // `at` to 2 and returns words[1], so the loop goes on at the next option. An option that is the
  // last word ends in usage_error.
  std::string value(const std::string& opt) {
    if (at + 1 >= words.size()) usage_error(opt + " needs a value");
    at += 2;
    return words[at - 1];
  }
};

// Takes a whole number within lo and hi, both included. Comparing `used` with the length refuses
// 80x, which stoi would read as 80. What stoi throws for text or for a number too big for int is
// swallowed, so each bad value ends in the same message below.
int to_int(const std::string& opt, const std::string& v, int lo, int hi) {
  try {
    std::size_t used = 0;
    int n = std::stoi(v, &used);
    if (used == v.size() && n >= lo && n <= hi) return n;
  } catch (...) {
  }
  usage_error(opt + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
}

// Must give the same form as host_name in pages.cpp, which the Host header goes through: the two
// results are compared as plain strings. Kvn.Example. becomes kvn.example here and there.
std::string lower_name(std::string name) {
  for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (name.ends_with(".")) name.pop_back();
  return name;
}

// Runs the service until a signal or a failed listen ends it. Options are read in full before the
// database is opened, so a wrong option touches nothing.
int serve(Args& a) {
  std::string db_url = "sqlite:kvn-service.sqlite3", listen = "127.0.0.1:8470", catalogue_path, comps_path;
  ServiceOptions opts;
  ServerLimits limits;
  // Turns an option in seconds into the milliseconds the limits hold, from 1 to 3600 seconds.
  auto seconds = [](const std::string& opt, const std::string& v) {
    return std::chrono::milliseconds(1000LL * to_int(opt, v, 1, 3600));
  };
  while (!a.done()) {
    const std::string opt = a.peek();
    if (opt == "--db") db_url = a.value(opt);
    else if (opt == "--listen") listen = a.value(opt);
    else if (opt == "--catalogue") catalogue_path = a.value(opt);
    else if (opt == "--comps") comps_path = a.value(opt);
    else if (opt == "--min-games") opts.min_games = to_int(opt, a.value(opt), 1, 1000000);
    else if (opt == "--threads") limits.threads = to_int(opt, a.value(opt), 2, 1024);
    else if (opt == "--header-timeout") limits.head_timeout = seconds(opt, a.value(opt));
    else if (opt == "--body-timeout") limits.body_timeout = seconds(opt, a.value(opt));
    else if (opt == "--keep-alive-timeout") limits.keep_alive_timeout = seconds(opt, a.value(opt));
    else if (opt == "--max-connections") limits.max_connections = to_int(opt, a.value(opt), 1, 1000000);
    else if (opt == "--max-connections-per-client")
      limits.max_connections_per_client = to_int(opt, a.value(opt), 1, 1000000);

    else if (opt == "--writes-per-minute") opts.writes_per_minute = to_int(opt, a.value(opt), 0, 100000000);
    else if (opt == "--cors-origin") opts.cors_origins.push_back(a.value(opt));
    else if (opt == "--server-name") opts.server_names.push_back(lower_name(a.value(opt)));
    else if (opt == "--tokens-per-hour") opts.tokens_per_hour = to_int(opt, a.value(opt), 0, 1000000);
    else if (opt == "--art-upstream") opts.art_upstream = a.value(opt);
    else if (opt == "--access-log") opts.access_log = a.value(opt);
    else if (opt == "--cache-ms") opts.cache_ms = to_int(opt, a.value(opt), 0, 3600000);
    else if (opt == "--public-accounts") opts.public_accounts = true, ++a.at;
    else usage_error("unknown option " + opt);
  }
  // The burst follows the rate but stays between 1 and 60: 30 writes a minute give 30, 600 give
  // 60. The lower bound matters because RateLimiter::allow needs one whole token in a bucket to
  // let a write through.
  opts.write_burst = std::max(1.0, std::min(60.0, opts.writes_per_minute));

  // The last colon splits off the port, since an IPv6 address has colons of its own: [::1]:8470
  // gives [::1] and 8470.
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) usage_error("--listen takes ADDR:PORT");
  std::string host = listen.substr(0, colon);
  int port = to_int("--listen", listen.substr(colon + 1), 0, 65535);
  // bind gets the bare address, ::1 for [::1]. The brackets are put back below for the printed
  // URL.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  // Signals go to one waiting thread; block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // A new thread inherits the mask of the thread that starts it. ServiceContext already brings the
  // refresher's thread, so this has to come before it is built.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection its client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // Declared ahead of ctx and svr, so they are destroyed after both. The pointer lets the storage
  // be opened inside the try block and live on after it.
  std::unique_ptr<Storage> storage;
  Catalogue catalogue;
  Comps comps;
  try {
    storage = std::make_unique<Storage>(open_database(db_url));
    if (!catalogue_path.empty()) catalogue = load_catalogue(catalogue_path);
    if (!comps_path.empty()) comps = load_comps(comps_path);
  } catch (const std::exception& e) {
    std::cerr << "kvn-service: " << e.what() << "\n";
    return 1;
  }
  ServiceContext ctx(*storage, catalogue, comps, opts);

  // Declared after ctx because the handlers hold ctx by reference: the server is destroyed first.
  HttpServer svr(limits);
  try {
    // Throws when the access log cannot be opened, which stops the start before a port is taken.
    install_routes(svr, ctx);
  } catch (const std::exception& e) {
    std::cerr << "kvn-service: " << e.what() << "\n";
    return 1;
  }

  int bound = svr.bind(host, port);
  if (bound <= 0) {
    std::cerr << "kvn-service: cannot listen on " << listen << "\n";
    return 1;
  }
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // Shows the port bind returned rather than the one asked for, as the two can differ when port 0
  // was given.
  std::printf("KVN_SERVICE_URL=http://%s:%d\n", shown.c_str(), bound);
  // Output to a pipe is held in a buffer, so a program waiting for this line would not see it
  // without the flush.
  std::fflush(stdout);

  std::atomic<bool> listen_ended{false};
  std::thread stopper([&svr, &listen_ended, stop_signals] {
    int sig = 0;
    // Takes a blocked signal even if it arrived before this thread got here, as it stays pending
    // until then.
    sigwait(&stop_signals, &sig);
    // stop() does nothing before the accept loop runs: a signal right after
    // the start line would be lost and the service would never end.
    while (!svr.is_running() && !listen_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svr.stop();  // stops accepting; requests in flight finish
  });
  svr.listen_after_bind();
  // Set before the signal below, so that a stopper waiting for a server that never ran leaves its
  // loop.
  listen_ended = true;
  // listen ended without a signal (it failed): wake the stopper.
  if (stopper.joinable()) {
    // SIGTERM is blocked in that thread too, so it wakes sigwait and does not end the process.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  return 0;
}

// Each call makes a new account with one token, so tokens made here do not share a write budget.
int token_create(Args& a) {
  std::string db_url = "sqlite:kvn-service.sqlite3", name = "overlay";
  while (!a.done()) {
    const std::string opt = a.peek();
    if (opt == "--db") db_url = a.value(opt);
    else if (opt == "--name") name = a.value(opt);
    else usage_error("unknown option " + opt);
  }
  if (name.empty() || name.size() > 100) usage_error("--name takes 1 to 100 characters");
  try {
    Storage storage(open_database(db_url));
    auto account = storage.create_account(name);
    std::string token = random_token();
    storage.add_token(account, sha256_hex(token), name);
    // Printed only once it is stored, and alone on stdout, so a script can capture it. Storage
    // holds just the digest, so it cannot be shown again.
    std::cout << token << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kvn-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// Tokens come on stdin, never as arguments, which other users can read.
int token_revoke(Args& a) {
  std::string db_url = "sqlite:kvn-service.sqlite3";
  while (!a.done()) {
    const std::string opt = a.peek();
    if (opt == "--db") db_url = a.value(opt);
    else usage_error("unknown option " + opt);
  }
  try {
    Storage storage(open_database(db_url));
    int revoked = 0, unknown = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      // Blank lines count neither as revoked nor as unknown.
      if (line.empty()) continue;
      // The shape is checked first, so a line that cannot be a token costs no database call.
      if (token_shape_ok(line) && storage.revoke_token(sha256_hex(line))) ++revoked;
      else ++unknown;
    }
    std::cout << "revoked " << revoked << " token(s)\n";
    if (unknown) std::cerr << "kvn-service: " << unknown << " line(s) named no token\n";
    // One unknown line is enough for status 1, though the other tokens have been revoked by then.
    return unknown ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "kvn-service: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Args a{std::vector<std::string>(argv + 1, argv + argc)};
  // No words at all means serve with the defaults.
  if (a.done()) return serve(a);
  const std::string first = a.peek();
  if (first == "--help" || first == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (first == "serve") return ++a.at, serve(a);
  if (first == "token") {
    // The size is tested first, as words[1] exists only from two words on.
    if (a.words.size() < 2 || (a.words[1] != "create" && a.words[1] != "revoke")) usage_error("token create|revoke");
    a.at = 2;
    return a.words[1] == "create" ? token_create(a) : token_revoke(a);
  }
  if (first == "import") {
    a.at = 1;
    return run_import(a.words, 1);
  }
  if (first == "catalogue") {
    if (a.words.size() < 2 || a.words[1] != "build") usage_error("catalogue build");
    return run_catalogue_build(a.words, 2);
  }
  // The word serve may be left out, so a leading option goes to serve with the cursor still on it.
  // --help is caught above.
  if (first.starts_with("--")) return serve(a);
  usage_error("unknown command " + first);
}
