// The product layer through the real window: the real installer (built with a test page) driven
// through WebKitWebDriver, the project's service test server serving the product-analytics page
// and recording every event the page posts, and a test host whose stand-in user answers the
// isRunning box.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { Driver, freePort } from './webdriver.mjs';

const INSTALLER = process.env.LW_PRODUCT_INSTALLER;
const HOST = process.env.LW_PRODUCT_HOST;
const PAGES = process.env.LW_PRODUCT_PAGES;
const LWREG = process.env.LW_LWREG;
const PROGRAM = process.env.LW_QUILLMAP_PROGRAM;
const SERVER = process.env.LW_SERVICE_TEST_SERVER;
const WEBDRIVER = process.env.LW_WEBDRIVER || 'WebKitWebDriver';
const EVENTS_PATH = '/static/ipm/product-analytics/events';
const CONTAINER_PATH = '/static/ipm/product-analytics/index.html';
const TEST_KEY = 'HKCU\\Software\\Aldmere\\LaunchweaveTest';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lw-product-e2e-'));
const servers = [];

// The service test server; resolves once it has printed its port.
async function startServer(name, extra = []) {
  const record = path.join(scratch, `${name}.jsonl`);
  const child = spawn('python3', [SERVER, '--port', '0', '--make-ca', path.join(scratch, 'ca'),
                                  '--record', record, ...extra],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  servers.push(child);
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', () => reject(new Error('the service test server ended')));
  });
  const port = Number(line);
  return {
    url: `https://127.0.0.1:${port}`,
    records() {
      if (!fs.existsSync(record)) return [];
      return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    events() {
      return this.records().filter((r) => r.path === EVENTS_PATH).map((r) => r.body);
    },
  };
}

// A fresh fake machine and temporary folder.
function freshMachine(name) {
  const root = path.join(scratch, name);
  fs.mkdirSync(path.join(root, 'root'), { recursive: true });
  fs.mkdirSync(path.join(root, 'tmp'), { recursive: true });
  return { root: path.join(root, 'root'), tmp: path.join(root, 'tmp') };
}

async function waitUntil(what, test, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The installer processes of one fake machine (the driver starts them, so we find them).
function installerPids(binary, root) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`LAUNCHWEAVE_ROOT=${root}`)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

function eventData(body) {
  const start = body.indexOf('"eventData": {\n');
  return start < 0 ? '' : body.slice(start);
}

before(() => {
  for (const [name, value] of Object.entries({ INSTALLER, HOST, PAGES, LWREG, SERVER, PROGRAM })) {
    assert.ok(value, `${name} must be set`);
  }
  process.env.GSETTINGS_BACKEND = 'memory';
});

after(() => {
  for (const child of servers) child.kill();
  fs.rmSync(scratch, { recursive: true, force: true });
});

describe('install tracking through the real installer', () => {
  let driver;
  let server;
  let machine;

  before(async () => {
    server = await startServer('tracking');
    machine = freshMachine('tracking');
    Object.assign(process.env, {
      LAUNCHWEAVE_ROOT: machine.root, TMPDIR: machine.tmp, LAUNCHWEAVE_SERVICE_URL: server.url,
      SSL_CERT_FILE: path.join(scratch, 'ca', 'ca.pem'),
    });
    driver = await Driver.start(WEBDRIVER);
    await driver.newSession({
      browserName: 'QuillmapInstall',
      'webkitgtk:browserOptions': { binary: INSTALLER, args: ['run=1', '--automation'] },
    });
    await driver.waitFor("return document.readyState === 'complete' && " +
                         "document.getElementById('status').textContent === 'ready'");
  });

  after(async () => {
    if (driver) await driver.quit();
  });

  it('sends the page\'s event with the tracking properties', async () => {
    await driver.execute(`
      window.external.setTrackingProperty(1, 'de');
      window.external.trackingByAnalyticsSDK('install.start', '');`);
    const body = await waitUntil('the install.start event',
                                 () => server.events().find((b) => b.includes('"eventName":"install.start"')));
    const data = eventData(body);
    assert.ok(data.startsWith('"eventData": {\n"install.application":"Quillmap",\n' +
                              '"install.language":"de",\n"product.language":"de",\n' +
                              '"install.stub-version":"24.1.0.2",\n'), data);
    assert.match(body, /^\{\n"productId":"Quillmap",\n/);
  });

  it('sends exactly one closing event when the window is closed', async () => {
    await driver.sessionRequest('DELETE', '/window');
    const closing = await waitUntil('the closing event',
                                    () => server.events().find((b) => b.includes('"eventName":"install.completed"')));
    assert.ok(eventData(closing).startsWith(
      '"eventData": {\n"install.completed":"CNX",\n"install.fail-reason":"UserCanceled",\n' +
      '"install.application":"Quillmap",\n"install.language":"de",\n'), closing);
    await waitUntil('the installer to end', () => installerPids(INSTALLER, machine.root).length === 0);
    const all = server.events().filter((b) => b.includes('"eventName":"install.completed"'));
    assert.equal(all.length, 1);
  });
});

describe('the installer ends within the limits whatever the analytics page does', () => {
  for (const [name, pageArgs, expectFailedCalls] of [
    ['unreachable', null, true],
    ['never-loading', ['--analytics-page', 'hang', '--delay', '60'], false],
  ]) {
    it(`with a page that is ${name}`, async () => {
      const service = await startServer(`${name}-service`);
      let container;
      if (pageArgs) {
        container = (await startServer(name, pageArgs)).url + CONTAINER_PATH;
      } else {
        container = `https://127.0.0.1:${await freePort()}${CONTAINER_PATH}`;
      }
      const machine = freshMachine(name);
      const env = { ...process.env, LAUNCHWEAVE_ROOT: machine.root, TMPDIR: machine.tmp,
                    LAUNCHWEAVE_SERVICE_URL: service.url,
                    SSL_CERT_FILE: path.join(scratch, 'ca', 'ca.pem') };
      const ini = path.join(machine.root, 'ProgramData', 'Aldmere', 'ProductAnalytics');
      fs.mkdirSync(ini, { recursive: true });
      fs.writeFileSync(path.join(ini, 'productanalytics.ini'),
                       `LOGGING_ENABLED=true\nONLINE_CONTAINER=${container}\n`);
      const reg = spawnSync(LWREG, ['add', TEST_KEY, '/v', 'mode', '/d', 'autoclose'], { env });
      assert.equal(reg.status, 0);

      const started = Date.now();
      const child = spawn(INSTALLER, ['run=1'], { env, stdio: 'ignore' });
      const code = await new Promise((resolve) => child.once('exit', (c, s) => resolve(c ?? s)));
      const seconds = (Date.now() - started) / 1000;
      console.log(`# ${name} analytics page: the installer ended after ${seconds.toFixed(1)} s`);
      assert.equal(code, 0);
      // Start-up, the 0.5 s closing pause and at most 5 s for the page to drain.
      assert.ok(seconds < 20, `ended after ${seconds} s`);
      const logs = fs.readdirSync(machine.tmp).filter((f) => f.startsWith('productanalytics_'));
      assert.equal(logs.length, 1);
      const log = fs.readFileSync(path.join(machine.tmp, logs[0]), 'utf8');
      assert.ok(log.includes('releaseTrackEvent end'), log);
      assert.equal(log.includes('CallJScriptFunct failed'), expectFailedCalls, log);
      if (!expectFailedCalls) assert.ok(!log.includes('OnDocumentComplete'), log);
    });
  }
});

describe('isRunning against a real process', () => {
  let driver;
  let program;
  const dialogs = path.join(scratch, 'dialogs.txt');
  const boxes = () => (fs.existsSync(dialogs) ? fs.readFileSync(dialogs, 'utf8').split('\n').filter(Boolean) : []);

  before(async () => {
    const machine = freshMachine('running');
    Object.assign(process.env, {
      LAUNCHWEAVE_ROOT: machine.root, TMPDIR: machine.tmp,
      LAUNCHWEAVE_SERVICE_URL: 'https://127.0.0.1:1',
    });
    // The product's program, as the product's package installs it.
    program = PROGRAM;
    driver = await Driver.start(WEBDRIVER);
    await driver.newSession({
      browserName: 'QuillmapInstall',
      'webkitgtk:browserOptions': {
        binary: HOST, args: ['--automation', `--pages=${PAGES}`, `--dialogs=${dialogs}`],
      },
    });
    await driver.sessionRequest('POST', '/timeouts', { script: 60000 });
    await driver.waitFor("return document.readyState === 'complete'");
  });

  after(async () => {
    if (driver) await driver.quit();
  });

  const isRunning = (caption) =>
    driver.execute(`return window.external.isRunning('Quillmap.exe', '${caption}', 'Please close Quillmap.');`);

  it('shows the box while the program runs; Cancel answers true', async () => {
    const running = spawn(program, ['60'], { stdio: 'ignore' });
    try {
      await sleep(200);
      assert.equal(await isRunning('answer:300:cancel'), true);
      assert.deepEqual(boxes(), ['answer:300:cancel|Please close Quillmap.|cancel']);
      // Retry while it runs brings the box back; once it has ended, Retry answers false.
      setTimeout(() => running.kill('SIGKILL'), 1500);
      assert.equal(await isRunning('answer:300:retry'), false);
      const retries = boxes().filter((b) => b.endsWith('|retry'));
      assert.ok(retries.length >= 2, boxes().join('\n'));
    } finally {
      running.kill('SIGKILL');
    }
  });

  it('answers false without a box once the program has ended', async () => {
    const before = boxes().length;
    assert.equal(await isRunning('answer:300:cancel'), false);
    assert.equal(await driver.execute("return window.external.isRunning('', 'answer:0:cancel', 'x');"), false);
    assert.equal(boxes().length, before);
  });
});
