/*
 * Works out an application's config, cache, data and runtime folders from environment variables,
 * falling back to places under the home folder, without creating anything on disk.
 */
#include "kvn_shell_gtk/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kvn_shell_gtk {
namespace {

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path xdg(const char* var, const char* fallback_under_home) {
  // A relative value counts as unset: XDG_CACHE_HOME=tmp still gives .cache under the home folder.
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  return home_dir() / fallback_under_home;
}

}  // namespace

AppPaths app_paths(const std::string& identifier) {
  AppPaths p;
  p.config = xdg("XDG_CONFIG_HOME", ".config") / identifier;
  p.cache = xdg("XDG_CACHE_HOME", ".cache") / identifier;
  p.data = xdg("XDG_DATA_HOME", ".local/share") / identifier;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/')
    p.runtime = std::filesystem::path(r) / identifier;
  else
    p.runtime = p.cache / "run";
  return p;
}

}  // namespace kvn_shell_gtk
