// Sign-in end to end: the page in Debian's Chromium, served by `veltora-devhost serve`, signs in
// through the device flow against the dev service and reaches the signed-in view.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = new URL('../../', import.meta.url);
const devhostPath = process.env.VELTORA_DEVHOST ?? fileURLToPath(new URL('build/dev/veltora-devhost', repo));
const serviceMain = fileURLToPath(new URL('devservice/dist/src/main.js', repo));
const settings = JSON.parse(readFileSync(new URL('config/settings.json', repo), 'utf8'));
// The page is built to call this address, so the dev service must answer exactly there.
const serviceUrl = new URL(settings.service_base_url);

const children = [];
let keyDir;
let browser;
let address;

// Starts a child and resolves with its first output line (its address).
function startChild(program, args, env = process.env) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'], env });
  children.push(child);
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${program} printed no address within 15 s`)), 15_000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      resolve(text.slice(0, end));
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${program} ended early with status ${code}`));
    });
  });
}

async function service(path, init) {
  const res = await fetch(new URL(path, serviceUrl), init);
  assert.ok(res.ok, `${path}: HTTP ${res.status}`);
  return res.json();
}

before(async () => {
  assert.ok(existsSync(serviceMain), `${serviceMain} is missing: build the dev service first (make devservice)`);
  keyDir = mkdtempSync(join(tmpdir(), 'vlx-e2e-keys-'));
  const serviceLine = await startChild(
    process.execPath,
    [serviceMain, '--port', serviceUrl.port || '80', '--auto-approve', '--quiet'],
    { ...process.env, VELTORA_DEV_KEY_FILE: join(keyDir, 'dev-local.json') },
  );
  assert.equal(serviceLine, `listening on ${serviceUrl.origin}`);
  const hostLine = await startChild(devhostPath, ['serve', '--port', '0', '--exit-with-parent']);
  const match = /^listening on (http:\/\/127\.0\.0\.1:\d+\/#token=[A-Za-z0-9._~-]+)$/.exec(hostLine);
  assert.ok(match, `unexpected address line: ${hostLine}`);
  address = match[1];
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-sync', '--no-first-run'],
  });
});

after(async () => {
  await browser?.close();
  for (const child of children) {
    if (child.exitCode !== null) continue;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await ended;
  }
  if (keyDir) rmSync(keyDir, { recursive: true, force: true });
});

test('a signed-out user signs in through the device flow and reaches the signed-in view', async () => {
  const { user } = await service('/__dev/me');
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(address);

  // Whatever the secret store holds, a fresh dev service knows no session: the page lands signed out.
  const connect = page.getByRole('button', { name: 'Connect Discord' });
  await connect.waitFor({ timeout: 20_000 });
  await connect.click();

  await page.getByText(`Welcome back, ${user.username}`, { exact: true }).waitFor({ timeout: 20_000 });
  assert.equal(await page.getByText('Connect your Discord').count(), 0);

  // The page's diagnostic events reached the service's ingest endpoint, the sign-in among them.
  const deadline = Date.now() + 10_000;
  let names = [];
  while (Date.now() < deadline) {
    const { items } = await service('/__dev/received/diagnostics');
    names = items.map((item) => item.body.context?.event_name);
    if (names.includes('signin_success')) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.ok(names.includes('signin_started'), `received: ${names.join(', ')}`);
  assert.ok(names.includes('signin_success'), `received: ${names.join(', ')}`);
  await context.close();
});
