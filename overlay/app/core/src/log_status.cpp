/*
 * Reports whether the game's logging is set up and followed, and switches it on when asked.
 * status() boils a diagnosis down to one state word with an optional detail, folder or list of
 * searched places, and status_json() runs the diagnosis and serialises the result.
 * enable_logging() diagnoses, fixes, then diagnoses again for its answer.
 */
#include "kvn_overlay/log_status.hpp"

#include <algorithm>
#include <chrono>

namespace kvn::log_setup {

Status status(const Diagnosis& d) {
  Status s;
  if (d.installations.empty()) {
    s.state = "not_found";
    s.looked = d.looked;
    return s;
  }
  // The installation whose logs folder is the one in the diagnosis decides the status; when none
  // matches, the first one stands in.
  const InstallationCheck* followed = &d.installations.front();
  for (const auto& c : d.installations) {
    if (c.installation.logs_dir == d.logs_dir) {
      followed = &c;
      break;
    }
  }
  if (followed->installation.kind != "KVN_LOGS_DIR" && !followed->set_up()) {
    s.state = "logging_off";
    // "size_cap" survives only when the client config is not Ok and every known log config is; a
    // missing or bad log config takes precedence.
    s.detail = followed->client_config.state == FileCheck::State::Ok ? "log_config" : "size_cap";
    const bool logs_off = !followed->log_configs_unknown() &&
                          (followed->log_configs.empty() ||
                           std::any_of(followed->log_configs.begin(), followed->log_configs.end(),
                                       [](const FileCheck& f) { return f.state != FileCheck::State::Ok; }));
    if (logs_off) s.detail = "log_config";
    return s;
  }
  if (followed->power_log) {
    s.state = "following";
    s.folder = followed->power_log->parent_path();
  } else {
    s.state = "waiting";
  }
  return s;
}

namespace {

kvn_shell::Json to_json(const Status& s) {
  kvn_shell::Json j = {{"state", s.state}, {"detail", s.detail}, {"folder", s.folder.string()}};
  if (!s.looked.empty()) j["looked"] = s.looked;
  return j;
}

}  // namespace

kvn_shell::Json status_json(const kvn_parser::SearchPlaces& places) {
  return to_json(status(diagnose(places)));
}

void enable_logging(const kvn_parser::SearchPlaces& places, kvn_shell::Responder& responder) {
  const Diagnosis before = diagnose(places);
  if (exit_status(before) == 2) return responder.reject("game not found");
  const FixReport r = fix(before, std::chrono::system_clock::now());
  for (const auto& result : r.results) {
    if (result.outcome == FixResult::Outcome::Failed)
      return responder.reject("cannot fix " + result.path.string() + ": " + result.error);
  }
  // status_json() diagnoses afresh, so the reply shows the state after the fix.
  responder.resolve({{"changed", r.changed()}, {"status", status_json(places)}});
}

}  // namespace kvn::log_setup
