// The test-only control paths under /__standin: what was asked and written,
// reset, and fault rules (a status or a delay for a path) the other paths obey.
import { readBody } from './respond.mjs';

export const CONTROL = '/__standin';

// What a stand-in records and the faults it was told to play.
export function newState() {
  return { writes: [], requests: [], faults: [] };
}

// The first fault rule for the request, used up by one when it counts down.
export function faultFor(state, method, path) {
  for (const f of state.faults) {
    if (f.method && f.method !== method) continue;
    const hit = f.path.endsWith('*') ? path.startsWith(f.path.slice(0, -1)) : path === f.path;
    if (!hit) continue;
    if (f.times !== null) {
      f.times -= 1;
      if (f.times <= 0) state.faults.splice(state.faults.indexOf(f), 1);
    }
    return f;
  }
  return null;
}

export async function control({ state, send }, req, res, path, params) {
  const what = path.slice(CONTROL.length);
  if (what === '/health') return send(req, res, 200, { ok: true });
  if (what === '/writes' && req.method === 'GET') {
    const only = params.get('path');
    return send(req, res, 200, only ? state.writes.filter((w) => w.path === only) : state.writes);
  }
  if (what === '/requests' && req.method === 'GET') {
    const only = params.get('path');
    return send(req, res, 200, only ? state.requests.filter((r) => r.path === only) : state.requests);
  }
  if (what === '/reset' && req.method === 'POST') {
    state.writes.length = 0;
    state.requests.length = 0;
    state.faults.length = 0;
    return send(req, res, 204);
  }
  if (what === '/fault' && req.method === 'POST') {
    let f;
    try {
      f = JSON.parse(await readBody(req));
    } catch {
      return send(req, res, 400, { error: 'body must be JSON' });
    }
    if (typeof f?.path !== 'string' || !f.path.startsWith('/')) return send(req, res, 400, { error: 'path required' });
    const status = f.status == null ? null : Number(f.status);
    const delay = f.delay_ms == null ? 0 : Number(f.delay_ms);
    if ((status !== null && !(status >= 100 && status <= 599)) || !(delay >= 0)) {
      return send(req, res, 400, { error: 'bad status or delay_ms' });
    }
    const rule = {
      path: f.path,
      method: f.method ? String(f.method).toUpperCase() : null,
      status,
      delay_ms: delay,
      times: f.times == null ? null : Math.max(1, Number(f.times) | 0),
    };
    // One rule per path and method: a new one replaces the old.
    state.faults = state.faults.filter((x) => !(x.path === rule.path && x.method === rule.method));
    if (rule.status !== null || rule.delay_ms > 0) state.faults.push(rule);
    return send(req, res, 200, state.faults);
  }
  if (what === '/fault' && req.method === 'DELETE') {
    const p = params.get('path');
    state.faults = p ? state.faults.filter((x) => x.path !== p) : [];
    return send(req, res, 200, state.faults);
  }
  if (what === '/faults' && req.method === 'GET') return send(req, res, 200, state.faults);
  return send(req, res, 404, { error: 'unknown control path' });
}
