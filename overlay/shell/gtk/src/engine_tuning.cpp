#include "engine_tuning.hpp"

#include <cstdlib>

namespace kvn_shell_gtk {

void tune_engine_environment() {
  // Pages are drawn in software (hardware acceleration is never used), so the
  // DMA-BUF renderer has nothing to carry; without it the app process does
  // not set it up. (The compositing renderer repaints transparent views
  // properly, but painted black without a compositor and nothing at all under
  // a headless XWayland.)
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The document's scripts are small and event-driven: the interpreter is
  // quick enough, and without the JIT tiers the web process stays smaller.
  ::setenv("JSC_useJIT", "false", 0);
}

}  // namespace kvn_shell_gtk
