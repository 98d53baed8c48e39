// Answering a request: CORS for the app's document and local pages, JSON or
// other bodies, request bodies read with a bound, and CORS preflights.

// A responder admitting `appOrigins` (any `<scheme>://localhost` origin of a
// non-web scheme when there are none) and http://127.0.0.1 on any port.
export function responder(appOrigins) {
  function originAllowed(origin) {
    if (!origin) return false;
    if (appOrigins.has(origin)) return true;
    if (/^http:\/\/127\.0\.0\.1(:\d{1,5})?$/.test(origin)) return true;
    // The app's document comes from a scheme of its own with the host
    // "localhost"; accept any such origin unless a list was given.
    return appOrigins.size === 0 && /^[a-z][a-z0-9+.-]*:\/\/localhost$/.test(origin) && !/^https?:/.test(origin);
  }

  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!originAllowed(origin)) return {};
    return { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
  }

  function send(req, res, status, body, type = 'application/json') {
    const headers = { ...corsHeaders(req), 'Cache-Control': 'no-store' };
    if (body === undefined || status === 204) {
      res.writeHead(status, headers);
      res.end();
      return;
    }
    const buf = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    res.writeHead(status, { ...headers, 'Content-Type': type, 'Content-Length': buf.length });
    res.end(buf);
  }

  function preflight(req, res) {
    const cors = corsHeaders(req);
    const headers = { ...cors };
    if (cors['Access-Control-Allow-Origin']) {
      headers['Access-Control-Allow-Methods'] = 'GET, POST, DELETE, OPTIONS';
      headers['Access-Control-Allow-Headers'] = 'Authorization, Content-Type';
      headers['Access-Control-Max-Age'] = '600';
      if (req.headers['access-control-request-private-network'] === 'true') {
        headers['Access-Control-Allow-Private-Network'] = 'true';
      }
    }
    res.writeHead(204, headers);
    res.end();
  }

  return { send, preflight };
}

// The body as text; throws past 1 MiB.
export async function readBody(req) {
  const chunks = [];
  let size = 0;
  for await (const c of req) {
    size += c.length;
    if (size > 1 << 20) throw new Error('body too large');
    chunks.push(c);
  }
  return Buffer.concat(chunks).toString('utf8');
}
