// The two write requests (lobby push, match report): recorded with their
// headers and body, answered as the service would (401 without a token it
// accepts, 400 for a body that is not a JSON object) unless a fault says otherwise.
import { faultFor } from './control.mjs';
import { readBody } from './respond.mjs';

export async function write({ state, tokens, send }, req, res, path) {
  let raw = '';
  try {
    raw = await readBody(req);
  } catch {
    return send(req, res, 413, { error: 'body too large' });
  }
  let body = null;
  let parsed = true;
  try {
    body = JSON.parse(raw);
  } catch {
    parsed = false;
  }
  const auth = req.headers.authorization ?? '';
  const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
  const record = {
    at: Date.now(),
    method: req.method,
    path,
    authorization: auth,
    content_type: req.headers['content-type'] ?? null,
    origin: req.headers.origin ?? null,
    body,
    raw,
    status: 0,
  };
  state.writes.push(record);
  const fault = faultFor(state, req.method, path);
  if (fault?.delay_ms) await new Promise((r) => setTimeout(r, fault.delay_ms));
  let status;
  if (fault?.status) status = fault.status;
  else if (!token || (tokens && !tokens.has(token))) status = 401;
  else if (!parsed || body === null || typeof body !== 'object') status = 400;
  else status = path === '/api/v1/matches' ? 201 : 204;
  record.status = status;
  if (status === 401) return send(req, res, 401, { error: 'invalid token' });
  if (status === 201) return send(req, res, 201, { id: state.writes.length });
  if (status === 204) return send(req, res, 204);
  return send(req, res, status, { error: `stand-in answered ${status}` });
}
