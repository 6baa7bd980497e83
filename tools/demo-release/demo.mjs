// The demo: a full install of Quillmap from a local publisher on a fresh fake machine. With a
// display the real window opens for a person to click through; without one (or with
// --headless) it runs under Xvfb and WebDriver clicks through, saving a screenshot of every page.
// It ends by printing what happened and exits 0 when Quillmap was installed.
//
//   node tools/demo-release/demo.mjs [--headless] BUILD_FOLDER
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  FRAMEWORK_KEY, LocalPublisher, PRODUCT_KEY, STATUS_NAMES, finalStatus, freshMachine, listFiles,
  readHive, scratchFolder, sleep, waitUntil,
} from './local_publisher.mjs';
import { clickThrough, startHeadlessDisplay } from './window_driver.mjs';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const args = process.argv.slice(2);
const headlessAsked = args.includes('--headless');
const build = path.resolve(args.find((a) => !a.startsWith('--')) ?? path.join(source, 'build', 'debug'));

const tools = {
  installer: path.join(build, 'src/app/QuillmapInstall'),
  lwPublish: path.join(build, 'tools/lw-publish/lw-publish'),
  lwreg: path.join(build, 'tools/lwreg/lwreg'),
  lwMsiexecDir: path.join(build, 'tools/lw-msiexec'),
  packages: path.join(build, 'tools/demo-release/packages'),
  template: path.join(source, 'ui/config/installerlist.js'),
  serviceServer: path.join(source, 'tools/service-test-server/service_test_server.py'),
};

const started = [];  // processes of ours still to end
let publisher;

async function cleanUp() {
  for (const child of started.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
  if (publisher) await publisher.stop();
}

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => { cleanUp().finally(() => process.exit(130)); });
}

function say(text = '') {
  process.stdout.write(`${text}\n`);
}

async function runInWindow(installer, machine) {
  say('The installer window is open: click through it.');
  const child = spawn(installer, [], { env: machine.env, stdio: 'inherit' });
  started.push(child);
  await new Promise((resolve) => child.once('exit', resolve));
}

async function main() {
  for (const [name, file] of Object.entries(tools)) {
    if (!fs.existsSync(file)) throw new Error(`${name} is missing (${file}): build first (scripts/demo builds it)`);
  }
  const folder = scratchFolder('launchweave-demo-');
  const shots = path.join(folder, 'screenshots');
  fs.mkdirSync(shots);
  say(`Demo folder: ${folder}`);

  publisher = new LocalPublisher(tools, folder);
  // A download host at a modest speed, so that each page can be seen for a moment.
  await publisher.start({ slowPaths: { '\\.js$': '4k', '\\.(exe|msi)$': '1m' } });
  say(`Download host (nginx, TLS, CA ${publisher.tls.ca}): ${publisher.base}`);
  say(`Release signed with ${publisher.keys().private}; the installer carries ${publisher.keys().public}`);
  say(`Installer service and product-analytics page: ${publisher.serviceUrl}`);
  const installer = publisher.stampInstaller(path.join(folder, 'QuillmapInstall'));
  publisher.publishInstaller(installer);
  const machine = freshMachine(path.join(folder, 'machine'), publisher, { lwMsiexecDir: tools.lwMsiexecDir });
  say(`Fake machine: ${machine.root}`);

  const headless = headlessAsked || !(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
  if (headless) {
    const display = await startHeadlessDisplay();
    started.push(display.child);
    machine.env.DISPLAY = display.name;
    delete machine.env.WAYLAND_DISPLAY;
    say(`Headless: Xvfb on ${display.name}, WebDriver clicks through.`);
    const pages = await clickThrough({ installer, env: machine.env, shots, started, say, machine });
    say(`Pages seen: ${pages.join(' -> ')}`);
  } else {
    await runInWindow(installer, machine);
  }
  // The closing event may still be on its way from the analytics page.
  await waitUntil('the closing event', () => publisher.completedPayloads().length > 0, 10000).catch(() => {});

  const status = finalStatus(tools.lwreg, machine);
  const mainDir = readHive(tools.lwreg, machine, PRODUCT_KEY, 'MainDir');
  say();
  say(`Final status: ${status === null ? 'none' : `${STATUS_NAMES[status] ?? status} (${status})`}`);
  say('Installed files:');
  for (const f of listFiles(machine.root).filter((f) => /^(Program Files|Windows)\//.test(f))) say(`  ${path.join(machine.root, f)}`);
  say('Hive values:');
  const values = [
    [PRODUCT_KEY, 'MainDir'], [PRODUCT_KEY, 'Version'], [PRODUCT_KEY, 'Language'],
    ['HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full', 'Release'],
    ['HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}', 'pv'],
    ['HKLM\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64', 'Version'],
    ['HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{3B7D52E1-9A40-4C86-B1F2-6E05D2C4A864}', 'DisplayName'],
    ['HKLM\\SOFTWARE\\Brelloc\\Quillmap\\24\\Settings', 'GDPR_OPTIN'],
    [FRAMEWORK_KEY, 'status'],
  ];
  for (const [key, value] of values) {
    say(`  ${key} "${value}" = ${readHive(tools.lwreg, machine, key, value) ?? readHive(tools.lwreg, machine, key, value, '/reg:32') ?? '(none)'}`);
  }
  say(`Product-analytics events: ${publisher.events().map((e) => e.name).join(', ') || '(none)'}`);
  say(`install.completed: ${publisher.completedPayloads().join('; ') || '(none)'}`);
  say(`Browser asked to open: ${machine.browserOpened().join(', ') || '(nothing)'}`);
  say('Log files:');
  for (const f of listFiles(machine.folder).filter((f) => /(^|\/)[^/]*log[^/]*\.(txt|log)$/i.test(f))) say(`  ${path.join(machine.folder, f)}`);
  if (headless) say(`Screenshots: ${shots} (${fs.readdirSync(shots).length} pages)`);
  say(`Served by the download host: ${publisher.served().length} requests, see ${publisher.accessLog}`);

  const ok = status === 1 && mainDir !== null && publisher.completedPayloads().includes('install.completed=OK');
  say(ok ? 'COMPLETED: Quillmap was installed.' : 'The install did not complete.');
  return ok ? 0 : 1;
}

let code = 1;
try {
  code = await main();
} catch (e) {
  process.stderr.write(`demo: ${e.stack ?? e}\n`);
} finally {
  await cleanUp();
}
process.exit(code);
