// Checks the built page document and files (run after `npm run build`): what the
// embedded asset table and the content policy rely on.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const dist = process.env.VELTORA_UI_DIST ?? fileURLToPath(new URL('../../dist', import.meta.url));
if (!existsSync(join(dist, 'index.html'))) {
  throw new Error(`${dist}/index.html is missing: run "npm run build" first.`);
}

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const { document } = new JSDOM(html).window;
const hashed = (stem, ext) => new RegExp(`^/assets/${stem}-[A-Za-z0-9_-]{8,}\\.${ext}$`);
const read = (path) => readFileSync(join(dist, path));

describe('built index.html', () => {
  it('declares language, encoding, viewport and title', () => {
    assert.equal(document.documentElement.getAttribute('lang'), 'en');
    assert.equal(document.head.firstElementChild?.getAttribute('charset')?.toLowerCase(), 'utf-8');
    const viewport = Object.fromEntries(
      document
        .querySelector('meta[name="viewport"]')
        .getAttribute('content')
        .split(',')
        .map((part) => part.trim().split('=')),
    );
    assert.equal(viewport.width, 'device-width');
    assert.equal(Number(viewport['initial-scale']), 1);
    assert.equal(document.title, 'Veltora Launcher');
  });

  it('has one empty root container', () => {
    const roots = document.querySelectorAll('#root');
    assert.equal(roots.length, 1);
    assert.equal(roots[0].tagName, 'DIV');
    assert.equal(roots[0].childNodes.length, 0);
  });

  it('loads exactly one cross-origin module script and no inline script', () => {
    const scripts = [...document.querySelectorAll('script')];
    assert.equal(scripts.length, 1);
    assert.equal(scripts[0].getAttribute('type'), 'module');
    assert.ok(scripts[0].hasAttribute('crossorigin'));
    assert.match(scripts[0].getAttribute('src'), hashed('index', 'js'));
    assert.equal(scripts[0].textContent, '');
    assert.doesNotMatch(html, /\son[a-z]+=/i, 'no inline event handler attributes');
  });

  it('preloads exactly the UI library and the shell library', () => {
    const preloads = [...document.querySelectorAll('link[rel="modulepreload"]')];
    assert.equal(preloads.length, 2);
    assert.ok(preloads.every((link) => link.hasAttribute('crossorigin')));
    const hrefs = preloads.map((link) => link.getAttribute('href')).sort();
    assert.match(hrefs[0], hashed('platform', 'js'));
    assert.match(hrefs[1], hashed('vendor', 'js'));
  });

  it('links one style sheet', () => {
    const sheets = [...document.querySelectorAll('link[rel="stylesheet"]')];
    assert.equal(sheets.length, 1);
    assert.match(sheets[0].getAttribute('href'), hashed('index', 'css'));
    assert.equal(document.querySelectorAll('style').length, 0);
  });
});

describe('built files', () => {
  const assets = readdirSync(join(dist, 'assets')).map((name) => `/assets/${name}`);
  const find = (stem, ext) => {
    const matches = assets.filter((path) => hashed(stem, ext).test(path));
    assert.equal(matches.length, 1, `one ${stem}.${ext} in ${assets.join(', ')}`);
    return matches[0].slice(1);
  };

  it('are the document and nine content-hashed files under /assets/', () => {
    assert.deepEqual(readdirSync(dist).sort(), ['assets', 'index.html']);
    assert.equal(assets.length, 9, assets.join(', '));
    for (const ref of document.querySelectorAll('[src], [href]')) {
      const path = ref.getAttribute('src') ?? ref.getAttribute('href');
      assert.ok(assets.includes(path), `${path} is built`);
    }
  });

  it('keep the shell bridge in its own chunk and React in the UI library chunk', () => {
    const text = (stem) => read(find(stem, 'js')).toString('utf8');
    assert.ok(text('platform').includes('veltora:event'));
    assert.ok(!text('index').includes('veltora:event'), 'the bridge is not duplicated into the page script');
    assert.ok(text('vendor').includes('react.'), 'React is in the UI library chunk');
  });

  for (const [stem, width, height] of [
    ['logo', 444, 444],
    ['discord', 2160, 2160],
    ['youtube', 554, 542],
    ['tiktok', 400, 400],
    ['x', 300, 300],
  ]) {
    it(`include the ${stem} image as a ${width}x${height} PNG`, () => {
      const png = read(find(stem, 'png'));
      assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      assert.equal(png.toString('ascii', 12, 16), 'IHDR');
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [width, height]);
    });
  }
});
