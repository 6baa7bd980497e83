// User journeys that install, through the real window: a first run on a fresh machine, a
// machine with a 32-bit Office, the same version already there (repair), a newer one there, and
// the Welcome page in each language.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  PRODUCT_KEY, Status, afterAnalyticsLoaded, UNINSTALL_KEY_32, UNINSTALL_KEY_64, artifacts, closingEvent, finish, hive,
  lwreg, newMachine, outcome, preinstall, runInWindow, startPublisher, tools,
} from './journey.mjs';

let publisher;

before(async () => {
  // The manifest and packages come slowly enough for each page to be seen.
  publisher = await startPublisher('install', { slowPaths: { '\\.js$': '2k', '\\.(exe|msi)$': '2m' } });
});

after(async () => {
  await finish(publisher);
});

const PROGRAM_64 = 'Brelloc/Quillmap 24/Quillmap.exe';

// The machine of the first run, for the maintenance journey that follows it.
let installed;

// Runs a command line the product registered (its Uninstall entry), as the system's programs
// panel would: "MsiExec.exe" is the package engine of the fake machine.
function runRegistered(machine, commandLine, extra) {
  const [program, ...args] = commandLine.trim().split(/\s+/);
  assert.equal(program.toLowerCase(), 'msiexec.exe', commandLine);
  const run = spawnSync(path.join(tools.lwMsiexecDir, 'lw-msiexec'), [...args, ...extra],
                        { env: machine.env, encoding: 'utf8' });
  assert.equal(run.status, 0, `${commandLine}: ${run.stderr}`);
}

describe('installing Quillmap', () => {
  it('a first run goes from Initialization to Installing and installs the product', async () => {
    const machine = newMachine(publisher);
    const mark = publisher.events().length;
    const shots = artifacts('first-run');
    const pages = await runInWindow(publisher, machine, { shots });
    await closingEvent(publisher, mark);

    assert.deepEqual(pages, ['Initialization', 'Welcome', 'Agreement', 'Analytics', 'Downloading', 'Installing']);
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.COMPLETED);
    assert.deepEqual(result.payloads, ['install.completed=OK']);
    assert.ok(result.programFiles.includes(PROGRAM_64), result.programFiles.join('\n'));
    assert.equal(result.mainDir, path.join(machine.root, 'Program Files/Brelloc/Quillmap 24') + '/');
    assert.equal(hive(machine, UNINSTALL_KEY_64, 'DisplayName'), 'Quillmap 24');
    assert.equal(hive(machine, PRODUCT_KEY, 'Language'), '1033', 'the English transform');
    assert.deepEqual(result.productStarts, [path.join(machine.root, 'Program Files', PROGRAM_64)]);
    assert.deepEqual(result.opened, ['https://www.brelloc.com/thank-you-installing-win/']);
    // The prerequisites of a 64-bit machine without Office, installed by their stand-ins.
    assert.equal(hive(machine, 'HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full', 'Release'), '528040');
    assert.equal(hive(machine, 'HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}', 'pv',
                      '/reg:32'), '120.0.2210.91');
    assert.equal(hive(machine, 'HKLM\\SOFTWARE\\Brelloc\\Quillmap\\24\\Settings', 'GDPR_OPTIN'), '1');
    assert.ok(!fs.existsSync(path.join(machine.root, 'Windows/System32/msvcp140.dll')),
              'no runtime libraries without a 32-bit Office');
    const events = publisher.events().slice(mark).map((e) => e.name);
    assert.deepEqual(events, ['install.start', 'install.analytics', 'install.completed']);
    installed = machine;
  });

  // The shipped pages register the product's own Uninstall entry (the bundle has no
  // modify/repair/remove page of its own): a damaged install is repaired and then removed
  // through that entry.
  it('the installed product is repaired and removed through its Uninstall entry', (t) => {
    if (!installed) return t.skip('needs the first run');
    const machine = installed;
    const program = path.join(machine.root, 'Program Files', PROGRAM_64);
    const productCode = UNINSTALL_KEY_64.slice(UNINSTALL_KEY_64.lastIndexOf('\\') + 1);
    fs.rmSync(program);
    runRegistered(machine, `MsiExec.exe /fa ${productCode}`, ['/qn']);
    assert.ok(fs.existsSync(program), 'the repair puts the program back');
    assert.ok(fs.statSync(program).mode & 0o100, 'executable again');

    const uninstall = hive(machine, UNINSTALL_KEY_64, 'UninstallString');
    assert.match(uninstall, /^MsiExec\.exe \/X\{/);
    runRegistered(machine, uninstall, ['/qn']);
    assert.ok(!fs.existsSync(program), 'the program is removed');
    assert.equal(hive(machine, UNINSTALL_KEY_64, 'DisplayName'), null, 'the entry is gone');
    assert.equal(hive(machine, PRODUCT_KEY, 'MainDir'), null, 'its registry values are gone');
  });

  // The engine applies the kit's transforms once both have them.
  const kitMakesTransforms = /\btransform\b/.test(
    spawnSync(tools.lwPublish, ['--help'], { encoding: 'utf8' }).stdout);
  it('a German machine installs with the German transform',
     { todo: kitMakesTransforms ? false : 'lw-publish cannot make transforms yet' }, async () => {
    const machine = newMachine(publisher, { LC_ALL: 'de_DE.UTF-8', LANG: 'de_DE.UTF-8' });
    const mark = publisher.events().length;
    await runInWindow(publisher, machine);
    await closingEvent(publisher, mark);
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.COMPLETED);
    assert.deepEqual(result.payloads, ['install.completed=OK']);
    // The transform 1031.mst, made by lw-publish transform, changed what the package installs.
    assert.equal(hive(machine, PRODUCT_KEY, 'Language'), '1031');
    assert.deepEqual(result.opened, ['https://www.brelloc.com/de/thank-you-installing-win/']);
  });

  it('a machine with a 32-bit Office gets the 32-bit product and the x64 runtime libraries', async () => {
    const machine = newMachine(publisher);
    lwreg(machine, 'add', 'HKLM\\SOFTWARE\\Microsoft\\Office\\16.0\\Word\\InstallRoot', '/v', 'Path',
          '/d', 'C:\\Program Files (x86)\\Microsoft Office\\root\\Office16\\', '/reg:32', '/f');
    lwreg(machine, 'add', 'HKLM\\SOFTWARE\\Microsoft\\Office\\Word\\InstallRoot', '/v', 'path',
          '/d', 'C:\\Program Files (x86)\\Microsoft Office\\root\\Office16\\', '/reg:32', '/f');
    const mark = publisher.events().length;
    await runInWindow(publisher, machine);
    await closingEvent(publisher, mark);
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.COMPLETED);
    assert.deepEqual(result.payloads, ['install.completed=OK']);
    assert.equal(hive(machine, UNINSTALL_KEY_32, 'DisplayName', '/reg:32'), 'Quillmap 24');
    assert.equal(hive(machine, UNINSTALL_KEY_64, 'DisplayName'), null);
    // The 32-bit product registers itself as a 32-bit program does.
    const mainDir = hive(machine, PRODUCT_KEY, 'MainDir', '/reg:32');
    assert.ok(mainDir && fs.existsSync(path.join(mainDir, 'Quillmap.exe')), String(mainDir));
    assert.deepEqual(result.productStarts, [path.join(mainDir, 'Quillmap.exe')]);
    for (const library of ['msvcp140.dll', 'vcruntime140.dll']) {
      assert.ok(fs.existsSync(path.join(machine.root, 'Windows/System32', library)), library);
    }
    assert.equal(hive(machine, 'HKLM\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64', 'Version', '/reg:32'),
                 'v14.38.33130.00');
  });

  it('the same version installed is repaired: REPAIR, no thank-you page', async () => {
    const machine = newMachine(publisher);
    preinstall(machine, path.join(tools.packages, 'Quillmap/24_1_162/64Bit/Quillmap 24.msi'));
    const mark = publisher.events().length;
    const pages = await runInWindow(publisher, machine);
    await closingEvent(publisher, mark);
    assert.equal(pages.at(-1), 'Installing');
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.REPAIR);
    assert.deepEqual(result.payloads, ['install.completed=Repair']);
    assert.deepEqual(result.opened, []);
    assert.equal(result.productStarts.length, 1, 'the repaired product is started');
  });

  it('a newer version installed ends on the Error page with ERROR_NEWERINSTALLED', async () => {
    const machine = newMachine(publisher);
    preinstall(machine, tools.newerPackage);
    const mark = publisher.events().length;
    let message = '';
    const pages = await runInWindow(publisher, machine, {
      shots: artifacts('newer-installed'),
      answers: {
        Welcome: '#next', Agreement: '#agree', Analytics: '#agree',
        Finish: async (driver) => {
          message = await driver.execute("return document.getElementById('message').textContent;");
          await driver.execute("document.getElementById('exit').click();");
        },
      },
    });
    await closingEvent(publisher, mark);
    assert.equal(pages.at(-1), 'Finish', 'the Error page carries the title Finish');
    assert.equal(message, 'There is a newer version of Quillmap already installed.');
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.ERROR_NEWERINSTALLED);
    assert.deepEqual(result.payloads, ['install.completed=NOK|install.fail-reason=NewerInstalled']);
    assert.equal(hive(machine, PRODUCT_KEY, 'Version'), '24.2.10', 'the newer product stays');
    assert.deepEqual(result.productStarts, []);
  });

  it('the Welcome page reads in each language; closing it records CANCEL_WELCOME', async () => {
    const machine = newMachine(publisher);
    const shots = artifacts('welcome-languages');
    const mark = publisher.events().length;
    const languages = [['en', 1], ['fr', 2], ['de', 3], ['jp', 5], ['es', 6], ['zh', 12]];
    const seen = {};
    await runInWindow(publisher, machine, {
      answers: {
        Welcome: async (driver) => {
          const base = (await driver.execute('return location.href;'));
          for (const [lang, row] of languages) {
            await driver.execute('window.external.setLang(arguments[0]);', row);
            await driver.sessionRequest('POST', '/url', { url: base });
            await driver.waitFor("return document.readyState === 'complete' && document.title === 'Welcome' && typeof jQuery !== 'undefined'");
            await driver.executeAsync('const done = arguments[arguments.length - 1]; setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done())), 500);');
            seen[lang] = await driver.execute("return [document.documentElement.lang, $('.lang[text=QuillmapWelcome]').text()];");
            if (shots) {
              const png = Buffer.from(await driver.sessionRequest('GET', '/screenshot'), 'base64');
              fs.writeFileSync(path.join(shots, `welcome-${lang}.png`), png);
            }
          }
          await afterAnalyticsLoaded(machine, '#close')(driver);
        },
      },
    });
    await closingEvent(publisher, mark);
    const headings = new Set(Object.values(seen).map(([, text]) => text));
    assert.equal(headings.size, languages.length, JSON.stringify(seen));
    assert.deepEqual(Object.fromEntries(Object.entries(seen).map(([l, [code]]) => [l, code])),
                     { en: 'en', fr: 'fr', de: 'de', jp: 'ja', es: 'es', zh: 'zh-CN' });
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.CANCEL_WELCOME);
    assert.deepEqual(result.payloads, ['install.completed=CNX|install.fail-reason=CanceledWelcome']);
    assert.equal(result.mainDir, null);
  });
});
