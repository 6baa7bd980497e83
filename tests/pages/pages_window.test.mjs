// The pages in the real installer window (WebKitWebDriver under Xvfb) on a fresh fake machine with
// no reachable download host: a first run never stays on a blank page, every page shows its
// frame, texts and pictures, and screenshots of them are kept for a person to look at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { PAGE_REACH } from '../e2e/page_reach.mjs';
import { Driver, freePort } from '../e2e/webdriver.mjs';
import { buildTestInstaller } from './test_installer.mjs';

const INSTALLER = process.env.LW_INSTALLER;
const BUNDLE = process.env.LW_UI_BUNDLE;
const WEBDRIVER = process.env.LW_WEBDRIVER || 'WebKitWebDriver';
const ARTIFACTS = process.env.LW_PAGES_ARTIFACTS || fs.mkdtempSync(path.join(os.tmpdir(), 'lw-pages-shots-'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let driver;
let machine;
let base;
let server;

// The download host of the manifest refresh: answers as the test sets it.
const publisher = {
  mode: 'missing',
  manifest: 'var Components = [{group: 0, sku: "Pro", type: 2, name: "ProductName", version: "24_1_162", ' +
            'program: "Quillmap.exe", files: [{name: "p.msi", url: "https://127.0.0.1/p.msi", param: "/qn", size: 1}]}];',
};

function startPublisher() {
  server = http.createServer((request, response) => {
    if (publisher.mode === 'garbage') {
      response.writeHead(200, { 'Content-Type': 'application/javascript' });
      response.end('<html><body>Service unavailable</body></html>');
    } else if (publisher.mode === 'served') {
      response.writeHead(200, { 'Content-Type': 'application/javascript' });
      response.end(publisher.manifest);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// What a person would call broken on the page now shown: no frame, an empty text, a picture
// that did not load, no way to close.
const PAGE_STATE = `
  const visible = (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length) &&
                         getComputedStyle(e).visibility !== 'hidden';
  const texts = [...document.querySelectorAll('.lang')].filter(visible);
  return {
    title: document.title,
    frame: !!document.querySelector('#main_body, #update_body'),
    emptyTexts: texts.filter((e) => e.innerHTML.trim() === '').map((e) => e.getAttribute('text')),
    brokenPictures: [...document.images].filter(visible)
                        .filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.src),
    closable: [...document.querySelectorAll('#close, #exit, #cancel, #next, #agree, #finish')].some(visible),
    failed: !!window.__pageFailed,
  };`;

// Waits until the page shown has loaded and painted. A page may move on by itself (SelfUpdate
// after a second, a page that fails to the Error page): then the next one is waited for.
async function settled() {
  for (let attempt = 0; ; ++attempt) {
    try {
      await driver.waitFor("return document.readyState === 'complete' && typeof jQuery !== 'undefined'");
      await sleep(1200);
      // Two animation frames, so the screenshot shows what was painted.
      await driver.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
      return;
    } catch (e) {
      if (attempt >= 3 || !/unload|no such frame/i.test(String(e.message))) throw e;
    }
  }
}

async function screenshot(name) {
  const png = Buffer.from(await driver.sessionRequest('GET', '/screenshot'), 'base64');
  fs.writeFileSync(path.join(ARTIFACTS, `${name}.png`), png);
}

async function pageState() {
  for (let attempt = 0; ; ++attempt) {
    try {
      return await driver.execute(PAGE_STATE);
    } catch (e) {
      if (attempt >= 3 || !/unload|no such frame|navigat/i.test(String(e.message))) throw e;
      await settled();
    }
  }
}

function assertPresentable(state, name) {
  assert.ok(state.frame, `${name}: no page frame`);
  assert.deepEqual(state.emptyTexts, [], `${name}: empty texts`);
  assert.deepEqual(state.brokenPictures, [], `${name}: pictures missing`);
}

before(async () => {
  assert.ok(INSTALLER && BUNDLE, 'LW_INSTALLER and LW_UI_BUNDLE must be set');
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  machine = fs.mkdtempSync(path.join(os.tmpdir(), 'lw-pages-e2e-'));
  // Nothing listens on this port: the service and the update host refuse.
  const closed = await freePort();
  const published = await startPublisher();
  const installer = buildTestInstaller({
    installer: INSTALLER, bundle: BUNDLE, out: path.join(machine, 'QuillmapInstall'),
    installParams: {
      DOWNLOAD_URL: `http://127.0.0.1:${published}/Quillmap/24/installerlist.js`,
      UPDATE_STUB_URL: `http://127.0.0.1:${closed}/QuillmapInstall`,
    },
  });
  process.env.LAUNCHWEAVE_ROOT = path.join(machine, 'root');
  process.env.LAUNCHWEAVE_SERVICE_URL = `https://127.0.0.1:${closed}`;
  process.env.TMPDIR = machine;
  process.env.GSETTINGS_BACKEND = 'memory';
  // The user's browser: records what it was asked to open.
  const bin = path.join(machine, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\necho "$1" >> "$LW_OPENED"\n', { mode: 0o755 });
  process.env.LW_OPENED = path.join(machine, 'opened.txt');
  process.env.PATH = `${bin}:${process.env.PATH}`;
  driver = await Driver.start(WEBDRIVER);
  await driver.newSession({
    browserName: 'QuillmapInstall',
    'webkitgtk:browserOptions': { binary: installer, args: ['--automation', 'run=1'] },
  });
  await driver.sessionRequest('POST', '/timeouts', { script: 90000 });
});

after(async () => {
  if (driver) await driver.quit();
  if (server) server.close();
  if (machine) fs.rmSync(machine, { recursive: true, force: true });
});

describe('the pages in the installer window', () => {
  it('a first run reaches a page that can be answered or closed', async () => {
    await driver.waitFor("return ['Welcome', 'Finish'].includes(document.title) && document.readyState === 'complete'", 60000);
    await settled();
    const state = await pageState();
    await screenshot('first-run');
    assertPresentable(state, 'first run');
    assert.ok(state.closable, 'the first run shows a way to go on or to close');
    base = (await driver.execute('return location.href')).replace(/pages\/[^/]+\/page\.html.*$/, '');
  });

  const pages = ['Initialization', 'Welcome', 'Prerequisite', 'Agreement', 'Analytics', 'Downloading',
                 'Installing', 'Finish', 'Error', 'EmbargoedWarning', 'Download', 'Install', 'SelfUpdate'];
  for (const name of pages) {
    it(`${name} shows a whole page`, async () => {
      await driver.sessionRequest('POST', '/url', { url: `${base}pages/${name}/page.html` });
      await settled();
      await screenshot(`page-${name}`);
      const state = await pageState();
      // A page that cannot do its work here (no download host) ends on the Error page.
      assertPresentable(state, `${name} (now ${state.title})`);
      // Whole in the window at whatever scale the screen asks for, its buttons under the pointer.
      const reach = await driver.execute(PAGE_REACH);
      assert.ok(reach.frameInWindow, `${name} (now ${reach.title}): the page is cut off in a ${reach.window} window`);
      for (const button of [reach.primary, reach.close].filter(Boolean)) {
        assert.deepEqual([button.inWindow, button.reachable], [true, true],
                         `${name} (now ${reach.title}): #${button.id} ${JSON.stringify(button)}`);
      }
      assert.deepEqual(reach.unnamed, [], `${name} (now ${reach.title}): controls without a name`);
    });
  }

  // Refreshes the manifest from the page and reads back the one the next page would load.
  async function refresh(mode) {
    publisher.mode = mode;
    return driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      updateInstallerList(function (result) {
        const request = new XMLHttpRequest();
        request.open('GET', bundleRootUrl + 'config/installerlist.js?' + Date.now(), false);
        request.send();
        done({result: result, text: request.responseText,
              kept: appExternal.isFileExists(joinPath(getResourceLocation(), 'config/installerlist.js.bundle'))});
      });`);
  }

  it('a manifest refresh that fails or brings garbage leaves the bundle\'s copy; a good one replaces it', async () => {
    await driver.sessionRequest('POST', '/url', { url: `${base}pages/Agreement/page.html` });
    await settled();
    const bundled = fs.readFileSync(path.join(BUNDLE, 'config/installerlist.js'), 'utf8');
    for (const mode of ['missing', 'garbage']) {
      const outcome = await refresh(mode);
      assert.notEqual(outcome.result, 0, mode);
      assert.equal(outcome.text, bundled, `${mode}: the bundle's manifest stays`);
      assert.equal(outcome.kept, false);
    }
    const served = await refresh('served');
    assert.deepEqual([served.result, served.text, served.kept], [0, publisher.manifest, true]);
    const after = await refresh('garbage');
    assert.notEqual(after.result, 0);
    assert.equal(after.text, publisher.manifest, 'garbage does not replace a good manifest either');
  });

  it('a licence link opens in the user\'s browser, not in the installer window', async () => {
    await driver.execute('window.external.setLang(1);');
    await driver.sessionRequest('POST', '/url', { url: `${base}pages/Agreement/page.html` });
    await settled();
    const link = await driver.sessionRequest('POST', '/element', { using: 'css selector', value: '#eula' });
    await driver.sessionRequest('POST', `/element/${Object.values(link)[0]}/click`, {});
    const opened = () => (fs.existsSync(process.env.LW_OPENED) ? fs.readFileSync(process.env.LW_OPENED, 'utf8') : '');
    for (let i = 0; i < 50 && opened() === ''; ++i) await sleep(100);
    assert.equal(opened().trim(), 'https://www.brelloc.com/en/legal/eula/');
    assert.match(await driver.execute('return location.href'), /pages\/Agreement\/page\.html$/);
  });

  for (const [lang, row] of [['en', 1], ['fr', 2], ['de', 3], ['jp', 5], ['es', 6], ['zh', 12]]) {
    it(`the agreement reads in "${lang}"`, async () => {
      await driver.execute('window.external.setLang(arguments[0]);', row);
      await driver.sessionRequest('POST', '/url', { url: `${base}pages/Agreement/page.html` });
      await settled();
      await screenshot(`agreement-${lang}`);
      const state = await pageState();
      assertPresentable(state, `Agreement in ${lang}`);
      assert.equal(await driver.execute('return document.documentElement.lang'),
                   { jp: 'ja', zh: 'zh-CN' }[lang] ?? lang);
    });
  }
});
