// Shared helpers of the browser tests: a static server for the built document,
// the stand-in web service, Debian's chromium through playwright-core, and a
// fake shell bridge (window.__KVN__) that records invokes and emits events.
import { createServer } from "node:http";
import { mkdirSync, readFileSync, existsSync } from "node:fs";
import { extname, join, normalize, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const uiRoot = resolve(here, "../..");
export const repoRoot = resolve(uiRoot, "../..");
export const distDir = join(uiRoot, "dist");
export const outputDir = join(process.env.KVN_TEST_OUTPUT || join(repoRoot, "test-output"), "ui");
mkdirSync(outputDir, { recursive: true });

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

/** Serves dist/ on 127.0.0.1; unknown paths answer index.html like the app's scheme. */
export async function serveDist() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = normalize(join(distDir, path));
    if (!file.startsWith(distDir) || !existsSync(file) || path.endsWith("/")) {
      file = join(distDir, "index.html");
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

export async function startService() {
  const { startStandin } = await import(join(repoRoot, "tools/standin-service/server.mjs"));
  const s = await startStandin({ port: 0 });
  const control = async (method, path, body) => {
    const r = await fetch(s.url + path, {
      method,
      headers: body ? { "content-type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    return r.headers.get("content-type")?.includes("json") ? r.json() : r.text();
  };
  return {
    url: s.url,
    close: () => s.close(),
    requests: (path) => control("GET", `/__standin/requests${path ? `?path=${path}` : ""}`),
    writes: (path) => control("GET", `/__standin/writes${path ? `?path=${path}` : ""}`),
    fault: (rule) => control("POST", "/__standin/fault", rule),
    reset: () => control("POST", "/__standin/reset"),
  };
}

// The browser, the built document's server and the stand-in service, shared by
// the tests of one file; `use` receives them once they are up.
export function withBrowserAndService(use) {
  let browser, dist, service;
  before(async () => {
    [browser, dist, service] = await Promise.all([launchBrowser(), serveDist(), startService()]);
    use({ browser, dist, service });
  });
  after(async () => {
    await browser?.close();
    dist?.close();
    await service?.close();
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.KVN_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
    ],
  });
}

// Runs in the page before the document: the shell's bridge, faked.
function fakeBridge(opts) {
  const handlers = new Map();
  const t = {
    invokes: [],
    sizes: [],
    answers: opts.answers,
    emit(event, payload) {
      for (const h of [...(handlers.get(event) ?? [])]) h(payload);
    },
  };
  window.__kvnTest = t;
  // Every web request the document makes, with the page's clock when it was
  // made (`at`) and when its answer or failure came in (`answered`).
  t.fetches = [];
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const entry = { url: String(input), method: init?.method ?? "GET", at: performance.now() };
    t.fetches.push(entry);
    const answer = realFetch(input, init);
    const done = () => (entry.answered = performance.now());
    answer.then(done, done);
    return answer;
  };
  window.__KVN__ = {
    invoke(cmd, args) {
      t.invokes.push({ cmd, args: args ?? {}, at: performance.now() });
      const a = t.answers[cmd];
      if (a && "error" in a) return Promise.reject(new Error(a.error));
      return Promise.resolve(a ? a.result : null);
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return Promise.resolve(() => handlers.get(event).delete(handler));
    },
    convertFileSrc: (p) => `${opts.assetBase}${encodeURIComponent(p)}`,
    window: {
      label: opts.label,
      scaleFactor: () => Promise.resolve(opts.scale),
      innerSize: () =>
        Promise.resolve({
          width: Math.round(window.innerWidth * opts.scale),
          height: Math.round(window.innerHeight * opts.scale),
        }),
      setSize: (s) => {
        t.sizes.push({ ...s, at: performance.now() });
        return Promise.resolve();
      },
      startDragging: () => (t.invokes.push({ cmd: "#startDragging" }), Promise.resolve()),
      startResizeDragging: () => (
        t.invokes.push({ cmd: "#startResizeDragging" }),
        Promise.resolve()
      ),
    },
    config: opts.config,
  };
}

/**
 * Opens the built document in a new page. `bridge: false` leaves the shell out
 * (plain browser); `clock` installs a fake clock (see below). Returns the page and helpers to drive the fake bridge.
 */
export async function openView(
  browser,
  {
    dist,
    service,
    label = "main",
    query = "",
    bridge = true,
    answers = {},
    viewport = { width: 340, height: 600 },
    scale = 1,
    clock = false,
  },
) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  // `clock: true`: the page's timers run on a clock that stands still once the
  // document is up and moves only as the test says (page.clock.runFor), for
  // tests about time itself; `clock: "running"`: a clock that runs as real
  // time does, which the test may also move ahead.
  if (clock) await context.clock.install();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  if (bridge) {
    await page.addInitScript(fakeBridge, {
      label,
      scale,
      assetBase: `${service.url}/__asset/`,
      config: {
        serviceBase: service.url,
        cardImageServiceBase: service.url,
        renderCdnBase: `${service.url}/v1`,
      },
      answers: {
        get_settings: { result: { opacity: 1, font_scale: 1 } },
        get_sync_config: { result: { token: null, enabled: false } },
        card_art_path: { error: "card art unavailable" },
        ...answers,
      },
    });
  }
  await page.goto(`${dist.url}/index.html${query}`, { waitUntil: "domcontentloaded" });
  await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0);
  // From here on the clock stands still until the test moves it.
  if (clock === true) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  const api = {
    page,
    context,
    errors,
    /** Emits an event and gives back the page's clock at that moment. */
    emit: (event, payload) =>
      page.evaluate(([e, p]) => (window.__kvnTest.emit(e, p), performance.now()), [event, payload]),
    /** The document's web requests whose path is `path` (all without it). */
    fetches: (path) =>
      page.evaluate(
        (p) => window.__kvnTest.fetches.filter((f) => !p || new URL(f.url).pathname === p),
        path ?? null,
      ),
    invokes: (cmd) =>
      page.evaluate((c) => window.__kvnTest.invokes.filter((i) => !c || i.cmd === c), cmd ?? null),
    sizes: () => page.evaluate(() => window.__kvnTest.sizes),
    /** Resolves once the page drew two more frames and ran what they queued:
     * whatever a change asked of the next frame (a fit, a resize) is done. */
    settled: () =>
      page.evaluate(
        () =>
          new Promise((r) =>
            requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))),
          ),
      ),
    answer: (cmd, a) => page.evaluate(([c, x]) => (window.__kvnTest.answers[c] = x), [cmd, a]),
    shot: (name) => page.screenshot({ path: join(outputDir, `${name}.png`), fullPage: true }),
    close: () => context.close(),
  };
  return api;
}

export function corpusEvents(name) {
  const dirs = [process.env.KVN_CORPUS_DIR, resolve(repoRoot, "../shared/corpus")].filter(Boolean);
  for (const d of dirs) {
    const f = join(d, "logs", `${name}.events.jsonl`);
    if (existsSync(f)) return parse(f);
  }
  return parse(join(here, "fixtures", `${name}.events.jsonl`));
}

function parse(file) {
  return readFileSync(file, "utf8")
    .split("\n")
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it gives a truthy value, which it returns; fails after `ms`.
export async function until(fn, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`condition not met: ${fn}`);
    await sleep(25);
  }
}
