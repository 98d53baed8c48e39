#!/usr/bin/env node
// Stand-in of Korvane's web service for tests and demos: the statistics API,
// the two write requests, the card-art proxy and the picture URL forms, on
// 127.0.0.1 only. Standard library only. Usage and options: README.md.
import http from 'node:http';
import { pathToFileURL } from 'node:url';
import { writeFileSync } from 'node:fs';
import {
  anomalies,
  comps,
  compsBySlug,
  defaultLobbyTribes,
  heroesById,
  minions,
  minionsByDbf,
  minionsById,
  round,
  trinkets,
  unit,
} from './fixtures.mjs';
import { cardPng } from './png.mjs';

const CONTROL = '/__standin';
const CARD_ID = /^[A-Za-z0-9_]{1,64}$/;

// ---- statistics -----------------------------------------------------------

function avgFor(key, lo = 3.3, hi = 5.3) {
  return round(lo + unit(`avg:${key}`) * (hi - lo), 2);
}

function lobbyTribesFor(cards) {
  if (cards.length === 0) return [];
  const tribes = [];
  for (const id of cards) {
    for (const t of minionsById.get(id)?.tribes ?? []) {
      if (t !== 'all' && !tribes.includes(t) && tribes.length < 5) tribes.push(t);
    }
  }
  for (const t of defaultLobbyTribes) if (tribes.length < 5 && !tribes.includes(t)) tribes.push(t);
  return tribes;
}

function lobby(params) {
  const cards = (params.get('cards') ?? '').split(',').filter(Boolean);
  const heroCard = params.get('hero_card');
  const anomalyDbf = params.get('anomaly_dbf');
  const tribes = lobbyTribesFor(cards);
  const pool = {};
  if (tribes.length) {
    for (const m of minions) {
      const fits = m.tribes.length === 0 || m.tribes.includes('all') || m.tribes.some((t) => tribes.includes(t));
      if (!fits) continue;
      (pool[String(m.tier)] ??= []).push({ card_id: m.card_id, dbf_id: m.dbf_id, name: m.name, tribes: m.tribes });
    }
  }
  const viable = comps
    .filter((c) => tribes.length && c.required_tribes.every((t) => tribes.includes(t)))
    .map((c) => ({
      slug: c.slug,
      name: c.name,
      required_tribes: c.required_tribes,
      power_level: c.power_level,
      avg_placement: c.stats.avg_placement,
      first_place_rate: c.stats.first_place_rate,
      top4_rate: c.stats.top4_rate,
      ...(heroCard ? { hero: { avg_placement: avgFor(`${heroCard}/${c.slug}`, 3.0, 5.0) } } : {}),
    }))
    .sort((a, b) => (a.avg_placement ?? 9) - (b.avg_placement ?? 9));
  const out = { tribes, pool, comps: { viable } };
  const anomaly = anomalyDbf ? anomalies.get(Number(anomalyDbf)) : undefined;
  if (anomaly) out.anomaly = anomaly;
  if (heroCard) out.hero = { name: heroesById.get(heroCard)?.name ?? heroCard };
  return out;
}

function heroPicks(params) {
  const ids = (params.get('cards') ?? '').split(',').filter(Boolean);
  return {
    heroes: ids.map((id) => {
      const known = heroesById.get(id);
      const bestComps = comps
        .slice()
        .sort((a, b) => unit(`${id}/${a.slug}`) - unit(`${id}/${b.slug}`))
        .slice(0, 2)
        .map((c) => ({ slug: c.slug, name: c.name, avg_placement: avgFor(`${id}/${c.slug}`, 3.0, 5.0) }));
      return {
        card_id: id,
        name: known?.name ?? id,
        // A hero the stand-in does not know has no statistics, as a new hero would.
        stats: known
          ? {
              avg_placement: avgFor(id),
              top1_rate: round(0.05 + unit(`t1:${id}`) * 0.2, 3),
              top4_rate: round(0.35 + unit(`t4:${id}`) * 0.3, 3),
            }
          : null,
        best_comps: known ? bestComps : [],
      };
    }),
  };
}

function trinketPicks(params) {
  const ids = (params.get('cards') ?? '').split(',').filter(Boolean);
  return {
    trinkets: ids.map((id) => ({
      card_id: id,
      name: trinkets.get(id)?.name ?? id.replace(/^BG\d+_/, '').replace(/_/g, ' '),
      stats: {
        avg_placement: avgFor(id, 3.4, 4.9),
        pick_rate: round(unit(`pick:${id}`) * 0.6, 3),
        data_points: 500 + Math.floor(unit(`n:${id}`) * 40000),
      },
    })),
  };
}

function compDetail(slug) {
  const c = compsBySlug.get(slug);
  if (!c) return null;
  const { required_tribes: _unused, ...detail } = c;
  return detail;
}

function cardStats(dbf) {
  const m = minionsByDbf.get(dbf);
  if (!m) return { stats: null };
  return { stats: { avg_placement: avgFor(m.card_id, 3.5, 4.9), data_points: 1000 + Math.floor(unit(`n:${m.card_id}`) * 90000) } };
}

// ---- the server -----------------------------------------------------------

function htmlPage(title, body) {
  return `<!doctype html><html lang="en"><meta charset="utf-8"><title>${title}</title><body style="font-family:sans-serif;background:#1a1c20;color:#e2e2e8;padding:2rem"><h1>${title}</h1>${body}</body></html>`;
}

export async function startStandin(options = {}) {
  const appOrigins = new Set(options.appOrigins ?? []);
  const tokens = options.tokens ? new Set(options.tokens) : null;
  const state = { writes: [], requests: [], faults: [] };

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

  function faultFor(method, path) {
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

  async function readBody(req) {
    const chunks = [];
    let size = 0;
    for await (const c of req) {
      size += c.length;
      if (size > 1 << 20) throw new Error('body too large');
      chunks.push(c);
    }
    return Buffer.concat(chunks).toString('utf8');
  }

  async function control(req, res, path, params) {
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

  async function write(req, res, path) {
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
    const fault = faultFor(req.method, path);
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

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    const params = url.searchParams;

    if (req.method === 'OPTIONS') {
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
      return res.end();
    }

    if (path.startsWith(CONTROL + '/')) return control(req, res, path, params);

    state.requests.push({ at: Date.now(), method: req.method, path, query: url.search, origin: req.headers.origin ?? null });

    if (req.method === 'POST' && (path === '/api/v1/lobby/state' || path === '/api/v1/matches')) return write(req, res, path);
    if (req.method !== 'GET' && req.method !== 'HEAD') return send(req, res, 405, { error: 'method not allowed' });

    const fault = faultFor(req.method, path);
    if (fault?.delay_ms) await new Promise((r) => setTimeout(r, fault.delay_ms));
    if (fault?.status) return send(req, res, fault.status, { error: `stand-in answered ${fault.status}` });

    if (path === '/api/v1/token') {
      const auth = req.headers.authorization ?? '';
      const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
      if (!token || (tokens && !tokens.has(token))) return send(req, res, 401, { error: 'invalid token' });
      return send(req, res, 200, { ok: true });
    }
    if (path === '/api/v1/lobby') return send(req, res, 200, lobby(params));
    if (path === '/api/v1/hero_picks') return send(req, res, 200, heroPicks(params));
    if (path === '/api/v1/trinket_picks') return send(req, res, 200, trinketPicks(params));
    let m;
    if ((m = /^\/api\/v1\/comps\/([^/]+)$/.exec(path))) {
      let slug;
      try {
        slug = decodeURIComponent(m[1]);
      } catch {
        return send(req, res, 400, { error: 'bad slug' });
      }
      const detail = compDetail(slug);
      return detail ? send(req, res, 200, detail) : send(req, res, 404, { error: 'no such comp' });
    }
    if ((m = /^\/api\/v1\/cards\/(\d{1,10})\/stats$/.exec(path))) return send(req, res, 200, cardStats(Number(m[1])));
    // Pictures: the card-art proxy, and the forms of the two public image
    // services, so that every origin can point here in tests.
    if ((m = /^\/api\/v1\/card_art\/([^/]+)$/.exec(path)) && CARD_ID.test(m[1])) {
      return send(req, res, 200, cardPng(m[1]), 'image/png');
    }
    if ((m = /^\/api\/v1\/cards\/(\d{1,10})\/image$/.exec(path))) {
      const card = minionsByDbf.get(Number(m[1]));
      return card ? send(req, res, 200, cardPng(card.card_id), 'image/png') : send(req, res, 404, { error: 'unknown dbf id' });
    }
    if ((m = /^(?:\/v1)?\/(?:render\/latest\/[A-Za-z]{4}\/\d+x|orig)\/([^/]+)\.png$/.exec(path)) && CARD_ID.test(m[1])) {
      return send(req, res, 200, cardPng(m[1]), 'image/png');
    }
    if (path === '/account') {
      const token = `standin-${Date.now().toString(36)}`;
      return send(
        req,
        res,
        200,
        htmlPage('Korvane account (stand-in)', `<p>Overlay token: <code>${token}</code></p><p><a href="kvn://connect?token=${token}">Connect the overlay</a></p>`),
        'text/html; charset=utf-8',
      );
    }
    if (path === '/lobby/live') {
      const last = state.writes.filter((w) => w.path === '/api/v1/lobby/state' && w.status < 300).at(-1);
      const text = last ? JSON.stringify(last.body).replace(/[<>&]/g, (c) => `&#${c.charCodeAt(0)};`) : 'no lobby yet';
      return send(req, res, 200, htmlPage('Live lobby (stand-in)', `<pre>${text}</pre>`), 'text/html; charset=utf-8');
    }
    if (path === '/' || path === '') return send(req, res, 200, htmlPage('Korvane stand-in service', '<p>See README.md.</p>'), 'text/html; charset=utf-8');
    return send(req, res, 404, { error: 'not found' });
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((err) => {
      if (!res.headersSent) send(req, res, 500, { error: String(err?.message ?? err) });
      else res.destroy();
    });
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', resolve);
  });
  const port = server.address().port;
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    state,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

function parseArgs(argv) {
  const opts = { port: 0, appOrigins: [], tokens: null, portFile: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') opts.port = Number(next());
    else if (a === '--app-origin') opts.appOrigins.push(next());
    else if (a === '--token') (opts.tokens ??= []).push(next());
    else if (a === '--port-file') opts.portFile = next();
    else if (a === '--help' || a === '-h') {
      process.stdout.write('usage: server.mjs [--port N] [--app-origin ORIGIN]... [--token TOKEN]... [--port-file PATH]\n');
      process.exit(0);
    } else throw new Error(`unknown option ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('--port must be 0..65535');
  return opts;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`standin-service: ${err.message}\n`);
    process.exit(2);
  }
  const s = await startStandin(opts);
  if (opts.portFile) writeFileSync(opts.portFile, `${s.port}\n`);
  process.stdout.write(`STANDIN_URL=${s.url}\n`);
  const stop = () => s.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
