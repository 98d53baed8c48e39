// node --test tools/standin-service/test/
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { startStandin } from '../server.mjs';

let s;
before(async () => {
  s = await startStandin({ appOrigins: [] });
});
after(() => s.close());
beforeEach(() => fetch(`${s.url}/__standin/reset`, { method: 'POST' }));

const post = (path, body, headers = {}) =>
  fetch(s.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });

test('preflight of a POST with Authorization is admitted for the app scheme and 127.0.0.1 only', async () => {
  const cases = [
    ['kvn-app://localhost', true],
    ['http://127.0.0.1:5173', true],
    ['https://evil.example', false],
    ['http://localhost:5173', false],
  ];
  for (const [origin, allowed] of cases) {
    const r = await fetch(`${s.url}/api/v1/matches`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
    assert.equal(r.headers.get('access-control-allow-origin'), allowed ? origin : null, origin);
    if (allowed) assert.match(r.headers.get('access-control-allow-headers'), /Authorization/);
  }
});

test('writes are recorded with their token and body; no token answers 401', async () => {
  const ok = await post('/api/v1/lobby/state', { cards: ['BGS_004'], hero_card: '', anomaly_dbf: null }, { Authorization: 'Bearer t1' });
  assert.equal(ok.status, 204);
  const denied = await post('/api/v1/matches', { placement: 1 });
  assert.equal(denied.status, 401);
  const writes = await (await fetch(`${s.url}/__standin/writes`)).json();
  assert.deepEqual(
    writes.map((w) => [w.path, w.authorization, w.status]),
    [
      ['/api/v1/lobby/state', 'Bearer t1', 204],
      ['/api/v1/matches', '', 401],
    ],
  );
  assert.equal(writes[0].raw, '{"cards":["BGS_004"],"hero_card":"","anomaly_dbf":null}');
});

test('a fault rule fails a path with its status for the given number of times, with CORS headers', async () => {
  await post('/__standin/fault', { path: '/api/v1/matches', status: 401, times: 1 });
  const first = await post('/api/v1/matches', { placement: 2 }, { Authorization: 'Bearer t', Origin: 'http://127.0.0.1:9' });
  assert.equal(first.status, 401);
  assert.equal(first.headers.get('access-control-allow-origin'), 'http://127.0.0.1:9');
  assert.equal((await post('/api/v1/matches', { placement: 2 }, { Authorization: 'Bearer t' })).status, 201);

  await post('/__standin/fault', { path: '/api/v1/comps/*', status: 503 });
  assert.equal((await fetch(`${s.url}/api/v1/comps/pirate-eliza?`)).status, 503);
  await fetch(`${s.url}/__standin/fault?path=${encodeURIComponent('/api/v1/comps/*')}`, { method: 'DELETE' });
  assert.equal((await fetch(`${s.url}/api/v1/comps/pirate-eliza?`)).status, 200);
});

test('a delay rule holds the answer back', async () => {
  await post('/__standin/fault', { path: '/api/v1/lobby', delay_ms: 300 });
  const t0 = performance.now();
  const r = await fetch(`${s.url}/api/v1/lobby?`);
  assert.equal(r.status, 200);
  assert.ok(performance.now() - t0 >= 280);
});

test('lobby: no cards gives no tribes and no pool; seen cards bring their types, their pool and the fitting comps', async () => {
  const empty = await (await fetch(`${s.url}/api/v1/lobby?`)).json();
  assert.deepEqual([empty.tribes, empty.pool, empty.comps.viable], [[], {}, []]);

  const q = new URLSearchParams({ cards: 'BG20_301,BG21_029', hero_card: 'BG20_HERO_102', anomaly_dbf: '103113' });
  const l = await (await fetch(`${s.url}/api/v1/lobby?${q}`)).json();
  assert.deepEqual(l.tribes.slice(0, 2), ['quilboar', 'demon']);
  assert.equal(l.tribes.length, 5);
  for (const c of l.comps.viable) for (const t of c.required_tribes) assert.ok(l.tribes.includes(t));
  assert.ok(l.comps.viable.some((c) => c.slug === 'demon-wrath-weaver'));
  for (const cards of Object.values(l.pool)) {
    for (const c of cards) assert.ok(c.tribes.length === 0 || c.tribes.some((t) => l.tribes.includes(t)), c.card_id);
  }
  assert.equal(l.hero.name, 'Overlord Saurfang');
  assert.ok(l.anomaly.name);
});

test('card art is a valid PNG of at least 2,000 bytes', async () => {
  const r = await fetch(`${s.url}/api/v1/card_art/BGS_004`);
  assert.equal(r.headers.get('content-type'), 'image/png');
  const png = Buffer.from(await r.arrayBuffer());
  assert.ok(png.length >= 2000);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  // Walk the chunks: IHDR first, IEND last, and the image data inflates to
  // exactly height rows of (1 + 3 * width) bytes.
  let off = 8;
  const types = [];
  const idat = [];
  while (off < png.length) {
    const len = png.readUInt32BE(off);
    const type = png.toString('ascii', off + 4, off + 8);
    types.push(type);
    if (type === 'IDAT') idat.push(png.subarray(off + 8, off + 8 + len));
    off += 12 + len;
  }
  assert.equal(off, png.length);
  assert.equal(types[0], 'IHDR');
  assert.equal(types.at(-1), 'IEND');
  const w = png.readUInt32BE(16);
  const h = png.readUInt32BE(20);
  assert.equal(inflateSync(Buffer.concat(idat)).length, h * (1 + 3 * w));
  assert.equal((await fetch(`${s.url}/api/v1/card_art/..%2Fetc`)).status, 404);
});

test('comp and card statistics answer in the documented forms', async () => {
  const comp = await (await fetch(`${s.url}/api/v1/comps/murloc-handbuff?`)).json();
  assert.deepEqual(comp.tips, []);
  assert.equal(comp.addon_cards, undefined);
  assert.equal((await fetch(`${s.url}/api/v1/comps/${encodeURIComponent('no such/comp')}?`)).status, 404);
  const known = await (await fetch(`${s.url}/api/v1/cards/59670/stats?`)).json();
  assert.equal(typeof known.stats.avg_placement, 'number');
  assert.deepEqual(await (await fetch(`${s.url}/api/v1/cards/1/stats?`)).json(), { stats: null });
});

test('the token check answers 401 to a token it does not accept and writes nothing', async () => {
  const only = await startStandin({ appOrigins: [], tokens: ['good'] });
  try {
    const cases = [
      [s.url, 'Bearer anything', 200],
      [s.url, '', 401],
      [only.url, 'Bearer good', 200],
      [only.url, 'Bearer not-a-real-token', 401],
      [only.url, 'Basic good', 401],
    ];
    for (const [url, authorization, status] of cases) {
      const r = await fetch(`${url}/api/v1/token`, { headers: authorization ? { Authorization: authorization } : {} });
      assert.equal(r.status, status, `${url} ${authorization}`);
      if (status === 200) assert.deepEqual(await r.json(), { ok: true });
    }
    assert.deepEqual(await (await fetch(`${s.url}/__standin/writes`)).json(), []);
  } finally {
    only.close();
  }
});
