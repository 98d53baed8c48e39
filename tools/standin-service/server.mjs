#!/usr/bin/env node
// Stand-in of Korvane's web service for tests and demos: the statistics API,
// the two write requests, the card-art proxy and the picture URL forms, on
// 127.0.0.1 only. Standard library only. Usage and options: README.md.
// This file starts it and routes requests; what each kind of request gets is
// in routes.mjs (reading), writes.mjs (writing) and control.mjs (test control).
import http from 'node:http';
import { pathToFileURL } from 'node:url';
import { writeFileSync } from 'node:fs';
import { CONTROL, control, newState } from './control.mjs';
import { responder } from './respond.mjs';
import { read } from './routes.mjs';
import { write } from './writes.mjs';

export async function startStandin(options = {}) {
  const { send, preflight } = responder(new Set(options.appOrigins ?? []));
  const ctx = { state: newState(), tokens: options.tokens ? new Set(options.tokens) : null, send };
  const { state } = ctx;

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    const params = url.searchParams;
    if (req.method === 'OPTIONS') return preflight(req, res);
    if (path.startsWith(CONTROL + '/')) return control(ctx, req, res, path, params);

    state.requests.push({ at: Date.now(), method: req.method, path, query: url.search, origin: req.headers.origin ?? null });

    if (req.method === 'POST' && (path === '/api/v1/lobby/state' || path === '/api/v1/matches')) return write(ctx, req, res, path);
    if (req.method !== 'GET' && req.method !== 'HEAD') return send(req, res, 405, { error: 'method not allowed' });
    return read(ctx, req, res, path, params);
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
