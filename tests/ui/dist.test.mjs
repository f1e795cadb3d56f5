// The built interface as the app serves it: the page's shape, file names, the
// content security policy, fonts, mascot images and the view each window picks.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { VIOLATION_LOG, launch, watch } from './support/browser.mjs';
import { dist, noChromium, noDist, uiDir } from './support/paths.mjs';
import { CSP, startServer } from './support/server.mjs';

const QUILL = JSON.parse(readFileSync(join(uiDir, 'art', 'quill.json'), 'utf8')).files;
const HASHED = /^[a-z0-9-]+?-[A-Za-z0-9_-]{8}\.(js|css|woff2|woff)$/;

describe('built files', { skip: noDist }, () => {
  test('the page holds one module script, one stylesheet and an empty root', () => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    const tags = [...html.matchAll(/<(script|link|style|meta|title|div|body|html|head)\b[^>]*>/g)].map((m) => m[0]);
    const scripts = tags.filter((t) => t.startsWith('<script'));
    const links = tags.filter((t) => t.startsWith('<link'));
    assert.equal(scripts.length, 1);
    assert.match(scripts[0], /^<script type="module" crossorigin src="\/assets\/index-[A-Za-z0-9_-]{8}\.js">$/);
    assert.equal(links.length, 1);
    assert.match(links[0], /^<link rel="stylesheet" crossorigin href="\/assets\/index-[A-Za-z0-9_-]{8}\.css">$/);
    assert.equal(tags.filter((t) => t.startsWith('<style')).length, 0);
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<meta charset="UTF-8" \/>/);
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
    assert.match(html, /<title>DustPail<\/title>/);
    assert.match(html, /<script[^>]*><\/script>/, 'the script element is empty: nothing inline');
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
    assert.doesNotMatch(html, /\son[a-z]+=|style=/i);
  });

  test('assets carry a content hash, mascot images keep their names, nothing else is built', () => {
    assert.deepEqual(readdirSync(dist).sort(), ['assets', 'index.html', 'quill']);
    for (const name of readdirSync(join(dist, 'assets'))) assert.match(name, HASHED, name);
    assert.deepEqual(readdirSync(join(dist, 'quill')).sort(), Object.keys(QUILL).sort());
    assert.equal(Object.keys(QUILL).length, 11);
  });

  test('the two faces are built: the variable display face and the monospaced face at 400 and 600', () => {
    const names = readdirSync(join(dist, 'assets'));
    for (const subset of ['latin', 'latin-ext', 'vietnamese']) {
      assert.ok(names.some((n) => n.startsWith(`bricolage-grotesque-${subset}-wght-normal-`)), subset);
    }
    for (const weight of [400, 600]) {
      for (const subset of ['latin', 'latin-ext', 'cyrillic', 'greek']) {
        for (const ext of ['woff2', 'woff']) {
          assert.ok(names.some((n) => n.startsWith(`jetbrains-mono-${subset}-${weight}-normal-`) && n.endsWith(`.${ext}`)), `${subset} ${weight} ${ext}`);
        }
      }
    }
    const css = readFileSync(join(dist, 'assets', names.find((n) => n.endsWith('.css'))), 'utf8');
    assert.match(css, /font-family:\s*"?'?Bricolage Grotesque Variable/);
    assert.match(css, /font-family:\s*"?'?JetBrains Mono/);
  });

  test('nothing refers to another origin or inlines a file', () => {
    const assets = readdirSync(join(dist, 'assets'));
    const css = readFileSync(join(dist, 'assets', assets.find((n) => n.endsWith('.css'))), 'utf8');
    const urls = [...css.matchAll(/url\(([^)]+)\)/g)].map((m) => m[1].replace(/["']/g, ''));
    assert.ok(urls.length > 0);
    for (const u of urls) {
      assert.match(u, /^\/assets\/[^/]+$/, u);
      assert.ok(assets.includes(u.slice('/assets/'.length)), `${u} exists`);
    }
    for (const name of assets.filter((n) => n.endsWith('.js') || n.endsWith('.css'))) {
      const text = readFileSync(join(dist, 'assets', name), 'utf8');
      assert.doesNotMatch(text, /(?:src|href|url)\s*[=(]\s*["']?https?:/i, name);
      assert.doesNotMatch(text, /data:(?:font|application\/font)/i, name);
    }
    for (const name of Object.keys(QUILL).filter((n) => n.endsWith('.svg'))) {
      assert.doesNotMatch(readFileSync(join(dist, 'quill', name), 'utf8'), /href=|url\(/, name);
    }
  });
});

describe('served as the app serves it', { skip: noDist }, () => {
  let server;
  before(async () => {
    server = await startServer([{ prefix: '/', dir: dist }]);
  });
  after(() => server.close());

  test('every answer carries the policy; unknown keys are 404 and empty', async () => {
    const css = readdirSync(join(dist, 'assets')).find((n) => n.endsWith('.css'));
    const cases = [
      ['/index.html', 200, 'text/html; charset=utf-8'],
      ['/', 200, 'text/html; charset=utf-8'],
      ['/index.html?x=1', 200, 'text/html; charset=utf-8'],
      [`/assets/${css}`, 200, 'text/css; charset=utf-8'],
      ['/quill/head.svg', 200, 'image/svg+xml'],
      ['/quill/party.webp', 200, 'image/webp'],
      ['/quill/judge.png', 200, 'image/png'],
      ['/nothing.png', 404, null],
    ];
    for (const [path, status, type] of cases) {
      const res = await fetch(server.origin + path);
      assert.equal(res.status, status, path);
      assert.equal(res.headers.get('content-security-policy'), CSP, path);
      if (type) assert.equal(res.headers.get('content-type'), type, path);
      else assert.equal((await res.arrayBuffer()).byteLength, 0, path);
    }
    assert.equal(CSP.length, 149);
  });

  test('a path that climbs out of the folder is not served', async () => {
    for (const path of ['/..%2f..%2f..%2fetc%2fpasswd', '/assets/..%2f..%2fpackage.json']) {
      const status = await new Promise((ok, fail) => {
        const req = request(`${server.origin}${path}`, (res) => {
          res.resume();
          ok(res.statusCode);
        });
        req.on('error', fail);
        req.end();
      });
      assert.equal(status, 404, path);
    }
  });
});

describe('in Chromium under the policy', { skip: noDist || noChromium }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer([{ prefix: '/', dir: dist }]);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open(fragment = '') {
    const page = await browser.context.newPage();
    const problems = watch(page);
    const foreign = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(server.origin + '/') && !r.url().startsWith('data:')) foreign.push(r.url());
    });
    // Font files from the first request on: the page's own text loads a face before a test looks.
    const fontFiles = [];
    page.on('response', (r) => {
      if (/\.woff2?$/.test(r.url())) fontFiles.push([r.url().replace(server.origin, ''), r.status()]);
    });
    await page.addInitScript({ content: VIOLATION_LOG });
    await page.goto(`${server.origin}/index.html${fragment}`);
    await page.waitForFunction(() => document.readyState === 'complete');
    return { page, problems, foreign, fontFiles };
  }

  test('each window picks its view from the fragment, without errors or violations', async () => {
    const cases = [
      ['', ''],
      ['#menubar', 'panel'],
      ['#suggest', 'floating'],
      ['#picker', 'floating'],
      ['#other', ''],
    ];
    for (const [fragment, cls] of cases) {
      const { page, problems, foreign } = await open(fragment);
      assert.equal(await page.evaluate(() => document.getElementById('root').className), cls, fragment);
      assert.deepEqual(await page.evaluate(() => window.__violations), [], fragment);
      assert.deepEqual(problems, [], fragment);
      assert.deepEqual(foreign, [], fragment);
      await page.close();
    }
  });

  test('the floating windows are transparent and the panel is paper', async () => {
    const bg = async (fragment) => {
      const { page } = await open(fragment);
      const colours = await page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]);
      await page.close();
      return colours;
    };
    assert.deepEqual(await bg('#picker'), ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
    assert.deepEqual(await bg('#suggest'), ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
    assert.deepEqual(await bg('#menubar'), ['rgb(247, 246, 241)', 'rgb(247, 246, 241)']);
    assert.deepEqual(await bg(''), ['rgb(247, 246, 241)', 'rgb(247, 246, 241)']);
  });

  test('both faces load from our own files', async () => {
    const { page, problems, fontFiles } = await open();
    const loaded = await page.evaluate(async () => {
      const faces = ['400 16px "Bricolage Grotesque Variable"', '800 16px "Bricolage Grotesque Variable"', '400 16px "JetBrains Mono"', '600 16px "JetBrains Mono"'];
      const out = {};
      for (const f of faces) out[f] = (await document.fonts.load(f, 'DustPail 0123')).length > 0 && document.fonts.check(f, 'DustPail 0123');
      return out;
    });
    assert.deepEqual(Object.values(loaded), [true, true, true, true], JSON.stringify(loaded));
    assert.ok(fontFiles.some(([u]) => u.includes('bricolage-grotesque-latin-wght-normal-')), JSON.stringify(fontFiles));
    assert.ok(fontFiles.some(([u]) => u.includes('jetbrains-mono-latin-600-normal-')), JSON.stringify(fontFiles));
    assert.ok(fontFiles.every(([, status]) => status === 200));
    const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(family, /^"Bricolage Grotesque Variable"/);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('every mascot image decodes, rasters at twice their largest drawn height', async () => {
    const { page, problems } = await open();
    const sizes = await page.evaluate(async (names) => {
      const out = {};
      for (const name of names) {
        const img = new Image();
        img.src = `/quill/${name}`;
        try {
          await img.decode();
          out[name] = [img.naturalWidth, img.naturalHeight];
        } catch (e) {
          out[name] = String(e);
        }
      }
      return out;
    }, Object.keys(QUILL));
    for (const [name, drawn] of Object.entries(QUILL)) {
      assert.ok(Array.isArray(sizes[name]) && sizes[name][0] > 0, `${name}: ${sizes[name]}`);
      if (drawn !== null) assert.equal(sizes[name][1], 2 * drawn, name);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the policy refuses other origins and lets data: images through', async () => {
    const { page } = await open();
    const elsewhere = 'http://127.0.0.2:9';
    const result = await page.evaluate(async (other) => {
      const outcome = {};
      const img = new Image();
      img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
      outcome.dataImage = await img.decode().then(() => img.naturalWidth, (e) => String(e));
      outcome.fetch = await fetch(`${other}/x`).then(() => 'allowed', () => 'refused');
      const font = new FontFace('Elsewhere', `url(${other}/f.woff2)`);
      outcome.font = await font.load().then(() => 'allowed', () => 'refused');
      const script = document.createElement('script');
      script.src = `${other}/x.js`;
      document.head.append(script);
      const far = new Image();
      far.src = `${other}/x.png`;
      document.body.append(far);
      return outcome;
    }, elsewhere);
    await page.waitForFunction(() =>
      ['script-src-elem', 'img-src'].every((d) => window.__violations.some((v) => v.startsWith(d))),
    );
    assert.equal(result.dataImage, 1);
    assert.equal(result.fetch, 'refused');
    assert.equal(result.font, 'refused');
    const violations = await page.evaluate(() => window.__violations);
    for (const directive of ['connect-src', 'font-src', 'script-src-elem', 'img-src']) {
      assert.ok(violations.some((v) => v.startsWith(`${directive} ${elsewhere}`)), `${directive}: ${JSON.stringify(violations)}`);
    }
    await page.close();
  });
});
