// What the user journeys share: the local publisher of the demo, fresh fake machines, runs of
// the stamped installer in its real window (WebDriver clicking as a user would) or without
// WebDriver, the answers to the installer's message boxes (xdotool, as a user at the keyboard),
// and what a run left behind: final status, the "install.completed" payload at the analytics
// server, hive values and files.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach } from 'node:test';

import {
  FRAMEWORK_KEY, LocalPublisher, PRODUCT_KEY, finalStatus, freshMachine, installerPids, listFiles,
  readHive, scratchFolder, sleep, waitUntil,
} from '../../tools/demo-release/local_publisher.mjs';
import { USER_ANSWERS, followPages } from '../../tools/demo-release/window_driver.mjs';
import { Driver } from '../e2e/webdriver.mjs';

export { FRAMEWORK_KEY, PRODUCT_KEY, installerPids, sleep, waitUntil };

export const tools = {
  installer: process.env.LW_INSTALLER,
  lwPublish: process.env.LW_PUBLISH,
  lwreg: process.env.LW_LWREG,
  lwMsiexecDir: process.env.LW_MSIEXEC_DIR,
  lwRunonce: process.env.LW_RUNONCE,
  packages: process.env.LW_PACKAGES,
  newerPackage: process.env.LW_NEWER_PACKAGE,
  template: process.env.LW_TEMPLATE,
  serviceServer: process.env.LW_SERVICE_TEST_SERVER,
};
export const WEBDRIVER = process.env.LW_WEBDRIVER || 'WebKitWebDriver';
export const ARTIFACTS = process.env.LW_JOURNEY_ARTIFACTS;

export const Status = {
  NOTSTART: 0, COMPLETED: 1, ERROR: 2, CANCEL: 3, ENVIRONMENT_NOT_MEET: 4, REPAIR: 7,
  CANCEL_WELCOME: 8, CANCEL_AGREEMENT: 10, CANCEL_ANALYTICS: 11, CANCEL_DOWNLOADING: 13,
  CANCEL_EMBARGO: 16, ERROR_NEWERINSTALLED: 22,
};

export const UNINSTALL_KEY_64 =
  'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{3B7D52E1-9A40-4C86-B1F2-6E05D2C4A864}';
export const UNINSTALL_KEY_32 =
  'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{3B7D52E1-9A40-4C86-B1F2-6E05D2C4A832}';

export function checkTools() {
  for (const [name, value] of Object.entries(tools)) {
    if (!value) throw new Error(`the test needs ${name} (see tests/journeys/CMakeLists.txt)`);
  }
}

// A scratch folder with a publisher; removed by finish().
export async function startPublisher(name, options = {}) {
  checkTools();
  const folder = scratchFolder(`lw-journey-${name}-`);
  const publisher = new LocalPublisher(tools, folder);
  await publisher.start(options);
  publisher.installerFile = publisher.stampInstaller(path.join(folder, 'QuillmapInstall'), options.stamp);
  publisher.publishInstaller(publisher.installerFile);
  publisher.machines = 0;
  return publisher;
}

// Whether a test of this file failed: its scratch folders are the only evidence of why.
let failed = false;
afterEach((t) => {
  if (!t.passed) failed = true;
});

// The end of every installer log below folder, in the test's output: a run elsewhere (CI) keeps
// its folder where nobody can look.
function printInstallerLogs(folder) {
  const logs = fs.readdirSync(folder, { recursive: true })
    .filter((name) => /(^|\/)installer_log_[^/]*\.txt$/.test(name));
  for (const name of logs) {
    const lines = fs.readFileSync(path.join(folder, name), 'utf8').split('\n');
    console.log(`# ${name} (last 40 of ${lines.length} lines):`);
    for (const line of lines.slice(-40)) console.log(`#   ${line}`);
  }
}

export async function finish(publisher) {
  if (!publisher) return;
  await publisher.stop();
  // The machines (installer logs in their tmp folders), nginx logs and service requests are kept
  // for a person to look at when a test failed, or always with LW_JOURNEY_KEEP=1.
  if (failed || process.env.LW_JOURNEY_KEEP) {
    console.log(`# kept ${publisher.folder}`);
    if (failed) printInstallerLogs(publisher.folder);
  } else {
    fs.rmSync(publisher.folder, { recursive: true, force: true });
  }
}

export function newMachine(publisher, env = {}) {
  publisher.machines += 1;
  const machine = freshMachine(path.join(publisher.folder, `machine${publisher.machines}`), publisher,
                               { lwMsiexecDir: tools.lwMsiexecDir, env });
  machine.env.QUILLMAP_START_LOG = path.join(machine.folder, 'quillmap-started.txt');
  // The product-analytics tracker keeps its log, for a person looking into a failed journey.
  const ini = path.join(machine.root, 'ProgramData', 'Aldmere', 'ProductAnalytics');
  fs.mkdirSync(ini, { recursive: true });
  fs.writeFileSync(path.join(ini, 'productanalytics.ini'), 'LOGGING_ENABLED=true\n');
  // Each machine's own copy of the installer, so that its downloads land in its own folder.
  machine.installer = path.join(machine.folder, 'QuillmapInstall');
  fs.copyFileSync(publisher.installerFile, machine.installer);
  fs.chmodSync(machine.installer, 0o755);
  machine.productStarts = () => (fs.existsSync(machine.env.QUILLMAP_START_LOG)
    ? fs.readFileSync(machine.env.QUILLMAP_START_LOG, 'utf8').split('\n').filter(Boolean) : []);
  return machine;
}

export function lwreg(machine, ...args) {
  execFileSync(tools.lwreg, args, { env: machine.env, stdio: 'ignore' });
}

export function hive(machine, key, value, view) {
  return readHive(tools.lwreg, machine, key, value, view);
}

// Installs a package onto the machine as if it had been installed before.
export function preinstall(machine, msi) {
  execFileSync(path.join(tools.lwMsiexecDir, 'lw-msiexec'), ['/i', msi, '/qn'], { env: machine.env, stdio: 'ignore' });
}

export async function waitForInstallerEnd(machine, timeoutMs = 60000) {
  await waitUntil('the installer to end', () => installerPids(machine).length === 0, timeoutMs);
}

// Runs the stamped installer on the machine in its real window under WebDriver. answers and stop
// as for followPages; shots: a folder for a screenshot of every page. Resolves once the window
// is gone and every installer process of the machine has ended; returns the titles seen.
export async function runInWindow(publisher, machine, { answers = USER_ANSWERS, stop, shots, args = [],
                                                        installer = machine.installer,
                                                        timeoutMs = 180000, whileOpen } = {}) {
  const driver = await Driver.start(WEBDRIVER, machine.env);
  let pages;
  try {
    await driver.newSession({
      browserName: 'QuillmapInstall',
      'webkitgtk:browserOptions': { binary: installer, args: ['--automation', ...args] },
    });
    await driver.sessionRequest('POST', '/timeouts', { script: 60000 });
    pages = await followPages(driver, { shots, answers, stop, timeoutMs });
    if (whileOpen) await whileOpen(driver);
    // Ending the session ends the program: let it finish its own shutdown (reports, events) first.
    await waitForInstallerEnd(machine);
  } finally {
    await driver.quit();
  }
  return pages;
}

// Runs the installer without WebDriver; resolves to its exit code once it and its copies ended.
export async function runPlain(machine, args = [], { installer, onStart } = {}) {
  const child = spawn(installer, args, { env: machine.env, stdio: 'ignore' });
  if (onStart) onStart(child);
  const code = await new Promise((resolve) => child.once('exit', (c, s) => resolve(c ?? s)));
  await waitForInstallerEnd(machine);
  return code;
}

// Answers the message box whose caption is caption as a user would: 'Return' presses its
// default button; 'ok' clicks the right-most button at the bottom (OK of an OK/Cancel box).
export async function answerMessageBox(machine, caption, answer = 'Return', timeoutMs = 60000) {
  const env = { ...machine.env };
  const id = await waitUntil(`a message box "${caption}"`, () => {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${caption}$`], { env, encoding: 'utf8' });
    return found.stdout.trim().split('\n').filter(Boolean)[0];
  }, timeoutMs);
  await sleep(500);  // drawn and ready for input
  spawnSync('xdotool', ['windowfocus', '--sync', id], { env });
  if (answer === 'ok') {
    const geometry = spawnSync('xdotool', ['getwindowgeometry', '--shell', id], { env, encoding: 'utf8' }).stdout;
    const width = Number(/WIDTH=(\d+)/.exec(geometry)[1]);
    const height = Number(/HEIGHT=(\d+)/.exec(geometry)[1]);
    spawnSync('xdotool', ['mousemove', '--window', id, String(width - 30), String(height - 22), 'click', '1'], { env });
  } else {
    spawnSync('xdotool', ['key', answer], { env });
  }
  return id;
}

// Waits until the hidden product-analytics page of the machine's installer has loaded, as a
// user reading a page gives it time to: events queued before are only drained for 5 s at exit.
export async function analyticsPageLoaded(machine, timeoutMs = 30000) {
  await waitUntil('the product-analytics page', () => fs.readdirSync(machine.tmp)
    .filter((f) => f.startsWith('productanalytics_'))
    .some((f) => fs.readFileSync(path.join(machine.tmp, f), 'utf8').includes('OnDocumentComplete')), timeoutMs);
}

// Answers that click selector once the analytics page has loaded.
export function afterAnalyticsLoaded(machine, selector) {
  return async (driver) => {
    await analyticsPageLoaded(machine);
    await driver.execute(`document.querySelector(${JSON.stringify(selector)}).click();`);
  };
}

// What the run left behind.
export function outcome(publisher, machine, eventsBefore = 0) {
  const payloads = publisher.events().slice(eventsBefore)
    .filter((e) => e.name === 'install.completed')
    .map((e) => [`install.completed=${e.data['install.completed']}`,
                 ...(e.data['install.fail-reason'] !== undefined ? [`install.fail-reason=${e.data['install.fail-reason']}`] : [])].join('|'));
  return {
    status: finalStatus(tools.lwreg, machine),
    payloads,
    mainDir: hive(machine, PRODUCT_KEY, 'MainDir'),
    programFiles: listFiles(path.join(machine.root, 'Program Files')),
    opened: machine.browserOpened(),
    productStarts: machine.productStarts(),
  };
}

// Waits until the analytics server has received the closing event of the run.
export async function closingEvent(publisher, eventsBefore, timeoutMs = 60000) {
  return waitUntil('the install.completed event',
                   () => publisher.events().slice(eventsBefore).find((e) => e.name === 'install.completed'),
                   timeoutMs);
}

export function artifacts(name) {
  if (!ARTIFACTS) return undefined;
  const folder = path.join(ARTIFACTS, name);
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

// Presses keys as a person at the keyboard would (WebDriver key actions on the window); keys are
// WebDriver key values, e.g. KEY.Tab.
export const KEY = { Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C' };

export async function pressKeys(driver, ...keys) {
  const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await driver.sessionRequest('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await driver.sessionRequest('DELETE', '/actions');
}

export { PAGE_REACH } from '../e2e/page_reach.mjs';
