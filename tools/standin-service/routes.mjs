// What the stand-in answers to reading requests: the statistics API, the
// pictures in the card-art proxy's and the public image services' forms,
// and the account and live-lobby pages.
import { faultFor } from './control.mjs';
import { minionsByDbf } from './fixtures.mjs';
import { cardPng } from './png.mjs';
import { cardStats, compDetail, heroPicks, lobby, trinketPicks } from './statistics.mjs';

const CARD_ID = /^[A-Za-z0-9_]{1,64}$/;

function htmlPage(title, body) {
  return `<!doctype html><html lang="en"><meta charset="utf-8"><title>${title}</title><body style="font-family:sans-serif;background:#1a1c20;color:#e2e2e8;padding:2rem"><h1>${title}</h1>${body}</body></html>`;
}

export async function read({ state, tokens, send }, req, res, path, params) {
  const fault = faultFor(state, req.method, path);
  if (fault?.delay_ms) await new Promise((r) => setTimeout(r, fault.delay_ms));
  if (fault?.status) return send(req, res, fault.status, { error: `stand-in answered ${fault.status}` });

  // The token check: an accepted Bearer token (see --token), else 401; nothing recorded as a write.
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
