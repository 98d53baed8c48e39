// What the service says about the answers it gives: one line on stderr for
// every answer of 500 or more, with what failed, and optionally one line per
// request in an access log. Neither holds headers, bodies or query strings,
// so no token or page key ever reaches a log.
#pragma once

#include <httplib.h>

#include <string>

namespace kvn_service {

// What made the answer being built on this thread fail (said with its 5xx line).
void note_failure(const std::string& detail);

// Installs the logger; `access_log` empty: no access log. Throws when the
// access log cannot be opened.
void install_request_log(httplib::Server& server, const std::string& access_log);

}  // namespace kvn_service
