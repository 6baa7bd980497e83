// User journeys that leave the usual path: a silent install, a download broken off by kill -9
// and run again, an installer that asks for a restart, and a self-update to a newer installer.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  PRODUCT_KEY, Status, closingEvent, finish, hive, installerPids, lwreg, newMachine, outcome,
  runInWindow, runPlain, sleep, startPublisher, tools, waitForInstallerEnd, waitUntil,
  answerMessageBox,
} from './journey.mjs';
import { INSTALLER_PATH } from '../../tools/demo-release/local_publisher.mjs';

const LARGE_PACKAGE = process.env.LW_LARGE_PACKAGE;
const MSI_PATH = '/Builds/Quillmap241/24_1_162/64Bit/Quillmap 24.msi';
const BLOCK = 1048576;

let publisher;

before(async () => {
  publisher = await startPublisher('resume');
});

after(async () => {
  await finish(publisher);
});

// The windows of process pid that are mapped on the display now.
function visibleWindows(env, pid) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { env, encoding: 'utf8' });
  return found.stdout.split('\n').filter(Boolean).map((id) => {
    const name = spawnSync('xdotool', ['getwindowname', id], { env, encoding: 'utf8' }).stdout.trim();
    const geometry = spawnSync('xdotool', ['getwindowgeometry', id], { env, encoding: 'utf8' }).stdout.replace(/\s+/g, ' ').trim();
    return `${id} "${name}" ${geometry}`;
  });
}

describe('unattended and resumed installs', () => {
  it('a silent /QN install never shows the window and installs the product', async () => {
    const machine = newMachine(publisher);
    const mark = publisher.events().length;
    const shown = new Set();
    let running = true;
    const watch = (async () => {
      while (running) {
        for (const pid of installerPids(machine)) {
          for (const window of visibleWindows(machine.env, pid)) shown.add(window);
        }
        await sleep(50);
      }
    })();
    const code = await runPlain(machine, ['/QN'], { installer: machine.installer });
    running = false;
    await watch;
    await closingEvent(publisher, mark);
    assert.equal(code, 0);
    assert.deepEqual([...shown], [], 'no window was shown');
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.COMPLETED);
    assert.deepEqual(result.payloads, ['install.completed=OK']);
    assert.ok(result.mainDir);
    // A silent install shows nothing to anyone: no product start, no thank-you page.
    assert.deepEqual(result.productStarts, []);
    assert.deepEqual(result.opened, []);
    // No analytics choice is asked for or stored.
    assert.equal(hive(machine, 'HKLM\\SOFTWARE\\Brelloc\\Quillmap\\24\\Settings', 'GDPR_OPTIN'), null);
    assert.deepEqual(publisher.events().slice(mark).map((e) => e.name), ['install.start', 'install.completed']);
  });

  it('an installer that asks for a restart: the restart waits for the end, the next logon finishes', async () => {
    const machine = newMachine(publisher);
    // A machine that already waits for a restart: the runtime setup asks for one too (3010).
    lwreg(machine, 'add', 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager', '/v',
          'PendingFileRenameOperations', '/d', '\\??\\C:\\Windows\\Temp\\x', '/f');
    const mark = publisher.events().length;
    const answered = answerMessageBox(machine, 'Information', 'ok', 120000);
    await runInWindow(publisher, machine);
    await answered;
    assert.equal(machine.reboots(), 1, 'the machine was asked to restart');
    // Everything was installed before the restart; the product waits for the next logon.
    assert.ok(hive(machine, PRODUCT_KEY, 'MainDir'));
    assert.deepEqual(machine.productStarts(), []);
    const runOnce = hive(machine, 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce', 'Quillmap_24');
    assert.equal(runOnce, `"${machine.installer}" RESUME=INSTALLING`);
    const payloads = outcome(publisher, machine, mark).payloads;
    assert.deepEqual(payloads, ['install.completed=OK'], 'reported before the restart');

    // The next logon.
    const logon = spawnSync(tools.lwRunonce, [], { env: machine.env, encoding: 'utf8' });
    assert.equal(logon.status, 0, logon.stderr);
    await waitUntil('the resumed run to start', () => machine.productStarts().length > 0 || installerPids(machine).length > 0, 20000);
    await waitForInstallerEnd(machine);
    const result = outcome(publisher, machine, mark);
    assert.equal(result.productStarts.length, 1, 'the resumed run starts the product');
    assert.deepEqual(result.opened, ['https://www.brelloc.com/thank-you-installing-win/']);
    assert.equal(hive(machine, 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce', 'Quillmap_24'), null);
    // The resumed run keeps what its start-up recorded (NOTSTART), which the shutdown reports as
    // CANCEL; its closing event names no reason it knows.
    assert.equal(result.status, Status.CANCEL);
    assert.deepEqual(result.payloads, ['install.completed=OK', 'install.completed=NOK|install.fail-reason=UnknowError']);
  });

  it('a newer installer on the host replaces the one started, then installs', async () => {
    const machine = newMachine(publisher);
    const served = path.join(publisher.folder, 'served.js');
    fs.copyFileSync(path.join(publisher.hostRoot, 'Quillmap/24/installerlist.js'), served);
    // The installer the user has, and the newer one the host serves.
    const older = publisher.stampInstaller(path.join(machine.folder, 'QuillmapInstall-older'),
                                           { selfUpdate: true, extra: ['--manifest', served] });
    const newer = publisher.stampInstaller(path.join(publisher.folder, 'QuillmapInstall-newer'),
                                           { selfUpdate: true, extra: ['--manifest', served, '--param', 'VERSION=24.1.0.200'] });
    publisher.publishInstaller(newer);
    const mark = publisher.events().length;
    const code = await runPlain(machine, ['/QN'], { installer: older });
    await closingEvent(publisher, mark);
    assert.equal(code, 0);
    assert.ok(fs.readFileSync(older).equals(fs.readFileSync(newer)), 'the file the user started is the newer installer');
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.COMPLETED);
    assert.deepEqual(result.payloads, ['install.completed=OK']);
    assert.ok(result.mainDir);
    const fetched = publisher.served().filter((r) => r.path === INSTALLER_PATH);
    assert.equal(fetched.reduce((n, r) => n + r.bytes, 0), fs.statSync(newer).size, 'fetched once');
  });
});

// The blocks of file that match the .meta beside the served copy.
function verifiedBlocks(file, meta) {
  const data = fs.readFileSync(file);
  const digests = fs.readFileSync(meta).subarray(8);
  let good = 0;
  for (let i = 0; i * 20 < digests.length; ++i) {
    const block = data.subarray(i * BLOCK, (i + 1) * BLOCK);
    const expected = digests.subarray(i * 20, i * 20 + 20);
    if (block.length > 0 && crypto.createHash('sha1').update(block).digest().equals(expected)) ++good;
  }
  return good;
}

describe('a download broken off', () => {
  let slow;

  before(async () => {
    assert.ok(LARGE_PACKAGE, 'LW_LARGE_PACKAGE must be set');
    // The release with the large product package, served slowly.
    const packages = path.join(publisher.folder, 'large-packages');
    fs.cpSync(tools.packages, packages, { recursive: true });
    fs.copyFileSync(LARGE_PACKAGE, path.join(packages, 'Quillmap/24_1_162/64Bit/Quillmap 24.msi'));
    slow = await startPublisher('kill', { slowPaths: { '\\.msi$': '768k' }, packages });
  });

  after(async () => {
    await finish(slow);
  });

  it('kill -9 during the product download; the rerun fetches only the blocks not yet verified', async () => {
    const machine = newMachine(slow);
    const downloaded = path.join(machine.folder, 'Quillmap/24_1_162/64Bit/Quillmap 24.msi');
    const size = fs.statSync(path.join(slow.hostRoot, MSI_PATH)).size;
    // Kill every installer process once a good part of the package is on disk.
    const killer = (async () => {
      await waitUntil('part of the package', () => {
        try {
          return fs.statSync(downloaded).blocks * 512 >= 2.5 * BLOCK;
        } catch {
          return false;
        }
      }, 90000);
      for (const pid of installerPids(machine)) process.kill(pid, 'SIGKILL');
    })();
    await runInWindow(slow, machine).catch(() => {});
    await killer;
    await waitForInstallerEnd(machine);
    // nginx logs the broken-off transfer when it notices; it belongs to the first run.
    await waitUntil('the broken-off transfer in the log', () => slow.served().some((r) => r.path === MSI_PATH), 10000);
    await sleep(500);
    const good = verifiedBlocks(downloaded, path.join(slow.hostRoot, `${MSI_PATH}.meta`));
    assert.ok(good >= 1, `${good} verified blocks on disk`);

    const before = slow.served().length;
    const mark = slow.events().length;
    await runInWindow(slow, machine);
    await closingEvent(slow, mark);
    const rerun = slow.served().slice(before).filter((r) => r.path === MSI_PATH);
    const bytes = rerun.reduce((n, r) => n + r.bytes, 0);
    assert.ok(bytes <= size - good * BLOCK, `the rerun fetched ${bytes} of ${size} bytes with ${good} blocks verified`);
    assert.ok(rerun.every((r) => r.status === 206), JSON.stringify(rerun));
    const result = outcome(slow, machine, mark);
    assert.equal(result.status, Status.COMPLETED);
    assert.deepEqual(result.payloads, ['install.completed=OK']);
    assert.ok(fs.existsSync(path.join(result.mainDir, 'samples.qmap')));
  });
});
