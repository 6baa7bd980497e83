// The operations through the real window: the test host (operations_host) started by
// WebKitWebDriver, the page calling operations through window.external, real GTK dialogs
// answered by the host's stand-in for the user.
import { before, after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Driver } from './webdriver.mjs';

const HOST = process.env.LW_OPERATIONS_HOST;
const PAGES = process.env.LW_OPERATIONS_PAGES;
const WEBDRIVER = process.env.LW_WEBDRIVER || 'WebKitWebDriver';
const DISP_E_TYPEMISMATCH = -2147352571;

let driver;
let machine;

before(async () => {
  assert.ok(HOST && PAGES, 'LW_OPERATIONS_HOST and LW_OPERATIONS_PAGES must be set');
  // A fake machine for the host: WebKitWebDriver passes our environment on.
  machine = fs.mkdtempSync(path.join(os.tmpdir(), 'lw-ops-e2e-'));
  process.env.LAUNCHWEAVE_ROOT = machine;
  driver = await Driver.start(WEBDRIVER);
  await driver.newSession({
    browserName: 'QuillmapInstall',
    'webkitgtk:browserOptions': { binary: HOST, args: ['--automation', `--pages=${PAGES}`] },
  });
  await driver.sessionRequest('POST', '/timeouts', { script: 60000 });
  await driver.waitFor("return window.loadResults !== undefined && document.readyState === 'complete'");
});

after(async () => {
  if (driver) await driver.quit();
  if (machine) fs.rmSync(machine, { recursive: true, force: true });
});

describe('operations in the real window', () => {
  it('ran the page load calls', async () => {
    assert.deepEqual(await driver.execute('return window.loadResults'), { language: 5 });
  });

  it('confirmMessageBox answers true for OK and false for Escape', async () => {
    const answers = await driver.execute(`
      return [window.external.confirmMessageBox('Continue?', 'answer:300:ok'),
              window.external.confirmMessageBox('Continue?', 'answer:300:escape')];`);
    assert.deepEqual(answers, [true, false]);
  });

  it('a message box held open keeps the page waiting until it is answered', async () => {
    const started = Date.now();
    const answer = await driver.execute(
      "return window.external.confirmMessageBox('Slow', 'answer:12000:ok');");
    assert.equal(answer, true);
    assert.ok(Date.now() - started >= 12000, 'the call returned only after the answer');
  });

  it('selectFolder cancelled with Escape returns its argument', async () => {
    const folders = await driver.execute(`
      return [window.external.selectFolder('/tmp'),
              window.external.selectFolder(''),
              window.external.selectFolder('/no/such/folder')];`);
    assert.deepEqual(folders, ['/tmp', '', '/no/such/folder']);
  });

  it('selectFolder confirmed returns the chosen folder', async () => {
    const chosen = path.join(machine, 'choose-me');
    fs.mkdirSync(chosen);
    assert.equal(await driver.execute('return window.external.selectFolder(arguments[0]);', chosen),
                 chosen);
  });

  it('refuses wrong argument types before any dialog opens', async () => {
    const number = await driver.execute(`
      try { window.external.confirmMessageBox(1, 'answer:0:ok'); return 0; }
      catch (e) { return e.number; }`);
    assert.equal(number, DISP_E_TYPEMISMATCH);
  });

  it('reads and writes properties and the registry through the page', async () => {
    const values = await driver.execute(`
      var x = window.external;
      x.setProperty('colour', 'blue');
      x.setDataToReg(x.getBaseRegKey() + '\\\\ResumeRecord', 'Lang', 'de', true);
      return [x.getProperty('colour'), x.getDataFromReg(x.getBaseRegKey() + '\\\\ResumeRecord', 'Lang'),
              x.getCrc('/no/such/file'), x.getResumeMode()];`);
    assert.deepEqual(values, ['blue', 'de', '0', 0]);
  });
});
