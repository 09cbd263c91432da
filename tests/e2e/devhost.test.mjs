// The page in Debian's Chromium against `veltora-devhost serve`: the first screen, what the
// document loads, what the content policy blocks, and whom the host turns away.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { request } from 'node:http';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = new URL('../../', import.meta.url);
const devhostPath = process.env.VELTORA_DEVHOST ?? fileURLToPath(new URL('build/dev/veltora-devhost', repo));
const settings = JSON.parse(readFileSync(new URL('config/settings.json', repo), 'utf8'));
const serviceOrigin = new URL(settings.service_base_url).origin;
const resultsDir = fileURLToPath(new URL('test-results/', import.meta.url));
const versionCall = `/ipc/${encodeURIComponent('plugin:app|version')}`;

let devhost;
let address;
let origin;
let port;
let token;
let browser;

// Starts the host and resolves with its one output line.
function startDevhost() {
  const child = spawn(devhostPath, ['serve', '--port', '0', '--exit-with-parent'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('veltora-devhost printed no address within 10 s')), 10_000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      resolve({ child, line: text.slice(0, end) });
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`veltora-devhost ended early with status ${code}`));
    });
  });
}

// A raw request, so that Host and Origin can be anything a hostile client would send.
function send({ method = 'POST', path = versionCall, headers = {}, body = '{}' }) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        text += chunk;
        // An accepted event stream never ends; its first bytes are enough.
        if (res.headers['content-type'] === 'text/event-stream') res.destroy();
      });
      res.on('close', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', reject);
    req.end(method === 'POST' ? body : undefined);
  });
}

before(async () => {
  const started = await startDevhost();
  devhost = started.child;
  const match = /^listening on (http:\/\/127\.0\.0\.1:(\d+))\/#token=([A-Za-z0-9._~-]+)$/.exec(started.line);
  assert.ok(match, `unexpected address line: ${started.line}`);
  [address, origin, port, token] = [match[0].slice('listening on '.length), match[1], Number(match[2]), match[3]];
  // A launch without a persistent context gets a fresh temporary profile of its own.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
});

after(async () => {
  await browser?.close();
  if (devhost && devhost.exitCode === null) {
    const ended = new Promise((resolve) => devhost.once('exit', resolve));
    devhost.kill('SIGTERM');
    await ended;
  }
});

test('the first screen shows the version the page read through the bridge', async () => {
  const page = await browser.newPage();
  const stream = page.waitForResponse((res) => new URL(res.url()).pathname === '/events');
  await page.goto(address);
  await page.getByText(`Version ${settings.version}`, { exact: true }).waitFor({ timeout: 15_000 });

  const logoWidth = await page.locator('img.start-logo').evaluate((img) => img.naturalWidth);
  assert.ok(logoWidth > 0, 'the logo image loaded');
  const events = await stream;
  assert.equal(events.status(), 200);
  assert.equal(events.headers()['content-type'], 'text/event-stream');
  mkdirSync(resultsDir, { recursive: true });
  await page.screenshot({ path: `${resultsDir}first-screen.png` });
  await page.close();
});

test('the document requests exactly one module script and two module preloads', async () => {
  const page = await browser.newPage();
  const scripts = [];
  page.on('request', (req) => {
    if (req.resourceType() === 'script' || new URL(req.url()).pathname.endsWith('.js')) {
      scripts.push(new URL(req.url()).pathname);
    }
  });
  const document = await page.goto(address);
  await page.getByText(`Version ${settings.version}`, { exact: true }).waitFor({ timeout: 15_000 });

  const served = await document.text();
  const inline = [...served.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].filter(([, body]) => body.trim());
  assert.deepEqual(inline, [], 'the served document has no inline script');
  const loaded = await page.evaluate(() => ({
    scripts: [...document.querySelectorAll('script')].map((s) => ({
      type: s.type,
      src: s.getAttribute('src'),
      crossOrigin: s.getAttribute('crossorigin'),
    })),
    preloads: [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.getAttribute('href')),
  }));
  assert.equal(loaded.scripts.length, 1);
  assert.equal(loaded.scripts[0].type, 'module');
  assert.notEqual(loaded.scripts[0].crossOrigin, null);
  assert.match(loaded.scripts[0].src, /^\/assets\/[^/]+\.js$/);
  assert.equal(loaded.preloads.length, 2);
  assert.deepEqual([...scripts].sort(), [loaded.scripts[0].src, ...loaded.preloads].sort());
  await page.close();
});

test('the policy blocks a foreign image and a request to a host other than the service', async () => {
  const page = await browser.newPage();
  // Whatever the policy lets through is answered here; whatever it blocks never arrives.
  const reached = [];
  const png = readFileSync(new URL('tests/fixtures/page-dist/assets/logo-Fx7a8b9c.png', repo));
  await page.route(
    (url) => url.origin !== origin,
    (route) => {
      const url = route.request().url();
      reached.push(url);
      return url.endsWith('.png')
        ? route.fulfill({ status: 200, contentType: 'image/png', body: png })
        : route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: '{}' });
    },
  );
  await page.goto(address);
  await page.getByText(`Version ${settings.version}`, { exact: true }).waitFor({ timeout: 15_000 });

  const outcome = await page.evaluate(async (service) => {
    // Three requests below are expected to be refused; the reports come as separate tasks.
    const violations = [];
    const allReported = new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => {
        violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
        if (violations.length >= 3) resolve();
      });
    });
    const image = (src) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = src;
      });
    const call = (url) => fetch(url).then((res) => `status ${res.status}`, () => 'refused');
    const results = {
      foreignImage: await image('https://images.example.net/avatar.png'),
      discordImage: await image('https://cdn.discordapp.com/avatars/1/2.png'),
      foreignFetch: await call('https://api.example.net/api/launcher/catalog'),
      otherPortFetch: await call('http://127.0.0.1:9/health'),
      serviceFetch: await call(`${service}/health`),
    };
    await Promise.race([allReported, new Promise((resolve) => setTimeout(resolve, 5_000))]);
    return { results, violations };
  }, serviceOrigin);

  assert.deepEqual(outcome.results, {
    foreignImage: 'refused',
    discordImage: 'loaded',
    foreignFetch: 'refused',
    otherPortFetch: 'refused',
    serviceFetch: 'status 200',
  });
  assert.deepEqual(
    outcome.violations.map((v) => `${v.directive} ${new URL(v.blocked).origin}`).sort(),
    ['connect-src http://127.0.0.1:9', 'connect-src https://api.example.net', 'img-src https://images.example.net'],
  );
  // The page's own service calls (sign-in, diagnostics) are not what this test sent.
  const sentHere = [...new Set(reached)].filter((url) => !url.startsWith(`${serviceOrigin}/api/`));
  assert.deepEqual(sentHere.sort(), [`${serviceOrigin}/health`, 'https://cdn.discordapp.com/avatars/1/2.png'].sort());
  await page.close();
});

test('a request without the token, or with a foreign Origin or Host, gets 403', async () => {
  const own = { host: `127.0.0.1:${port}` };
  const cases = [
    { name: 'command with token', headers: { ...own, 'x-veltora-token': token }, status: 200 },
    { name: 'command without token', headers: own, status: 403 },
    { name: 'command with wrong token', headers: { ...own, 'x-veltora-token': `${token}x` }, status: 403 },
    {
      name: 'command from a foreign page',
      headers: { ...own, 'x-veltora-token': token, origin: 'https://attacker.example' },
      status: 403,
    },
    { name: 'command by a foreign host name', headers: { host: 'attacker.example', 'x-veltora-token': token }, status: 403 },
    { name: 'command by localhost', headers: { host: `localhost:${port}`, 'x-veltora-token': token }, status: 403 },
    { name: 'events without token', method: 'GET', path: '/events', headers: own, status: 403 },
    { name: 'events with wrong token', method: 'GET', path: '/events?token=nope', headers: own, status: 403 },
    {
      name: 'events from a foreign page',
      method: 'GET',
      path: `/events?token=${token}`,
      headers: { ...own, origin: 'https://attacker.example' },
      status: 403,
    },
    { name: 'events with token', method: 'GET', path: `/events?token=${token}`, headers: own, status: 200 },
    { name: 'page by a foreign host name', method: 'GET', path: '/', headers: { host: 'attacker.example' }, status: 403 },
  ];
  for (const c of cases) {
    const res = await send(c);
    assert.equal(res.status, c.status, c.name);
  }
  const accepted = await send({ headers: { ...own, 'x-veltora-token': token } });
  assert.deepEqual(JSON.parse(accepted.body), { ok: true, value: settings.version });
});
