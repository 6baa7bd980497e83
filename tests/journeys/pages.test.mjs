// User journeys through the pages themselves: a whole install and a cancel with the keyboard
// only, self-update switched on with nothing newer published, and the Download page's folder
// choice with a download-only run.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { listFiles } from '../../tools/demo-release/local_publisher.mjs';
import { click, screenshot } from '../../tools/demo-release/window_driver.mjs';
import {
  KEY, PAGE_REACH, Status, analyticsPageLoaded, artifacts, closingEvent, finish, newMachine, outcome, pressKeys,
  runInWindow, sleep, startPublisher, waitUntil,
} from './journey.mjs';

let publisher;
let slow;

before(async () => {
  // The manifest and packages come slowly enough for each page to be seen.
  publisher = await startPublisher('pages', { slowPaths: { '\\.js$': '4k', '\\.(exe|msi)$': '4m' } });
  // Packages slow enough for a download to be watched.
  slow = await startPublisher('pages-slow', { slowPaths: { '\\.(exe|msi)$': '256k' } });
});

after(async () => {
  await finish(publisher);
  await finish(slow);
});

// The element with the keyboard focus: its id, whether it shows where it is, and its name.
const FOCUSED = `
  const e = document.activeElement;
  const style = getComputedStyle(e);
  return { id: e.id || e.tagName, outlined: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
           name: (e.getAttribute('aria-label') || e.textContent || '').trim() };`;

// Tabs until the element id has the focus; returns every focus seen on the way.
async function tabTo(driver, id, limit = 12) {
  const seen = [];
  for (let i = 0; i < limit; ++i) {
    await pressKeys(driver, KEY.Tab);
    const focus = await driver.execute(FOCUSED);
    seen.push(focus);
    if (focus.id === id) return seen;
  }
  throw new Error(`Tab never reached #${id}: ${JSON.stringify(seen)}`);
}

describe('the keyboard only', () => {
  it('Tab shows where it is on every control, Enter takes the main button: a whole install', async () => {
    const machine = newMachine(publisher);
    const mark = publisher.events().length;
    const focused = [];
    const unnamed = {};
    const pages = await runInWindow(publisher, machine, {
      shots: artifacts('keyboard'),
      answers: {
        Welcome: async (driver) => {
          unnamed.Welcome = (await driver.execute(PAGE_REACH)).unnamed;
          focused.push(...await tabTo(driver, 'next'));
          await pressKeys(driver, KEY.Enter);
        },
        // Nothing has the focus: Enter is the main button.
        Agreement: async (driver) => {
          unnamed.Agreement = (await driver.execute(PAGE_REACH)).unnamed;
          await pressKeys(driver, KEY.Enter);
        },
        Analytics: async (driver) => {
          unnamed.Analytics = (await driver.execute(PAGE_REACH)).unnamed;
          focused.push(...await tabTo(driver, 'agree'));
          await pressKeys(driver, KEY.Enter);
        },
      },
    });
    await closingEvent(publisher, mark);
    assert.deepEqual(pages, ['Initialization', 'Welcome', 'Agreement', 'Analytics', 'Downloading', 'Installing']);
    assert.deepEqual(unnamed, { Welcome: [], Agreement: [], Analytics: [] });
    // The close button is the first stop, named as it does.
    assert.deepEqual(focused[0], { id: 'close', outlined: true, name: 'Close' });
    for (const focus of focused) {
      assert.ok(focus.outlined, `focus on ${focus.id} is shown`);
      assert.notEqual(focus.name, '', `${focus.id} has a name`);
    }
    assert.ok(focused.some((f) => f.id === 'disagree'), 'Tab passes the other choice on Analytics');
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.COMPLETED);
    assert.deepEqual(result.payloads, ['install.completed=OK']);
    assert.ok(result.mainDir);
  });

  it('Escape is the close button: the run ends as closed on that page', async () => {
    const machine = newMachine(publisher);
    const mark = publisher.events().length;
    const pages = await runInWindow(publisher, machine, {
      answers: {
        Welcome: async (driver) => pressKeys(driver, KEY.Enter),
        Agreement: async (driver) => {
          await analyticsPageLoaded(machine);
          await pressKeys(driver, KEY.Escape);
        },
      },
    });
    await closingEvent(publisher, mark);
    assert.equal(pages.at(-1), 'Agreement');
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.CANCEL_AGREEMENT);
    assert.deepEqual(result.payloads, ['install.completed=CNX|install.fail-reason=CanceledAgreement']);
    assert.equal(result.mainDir, null);
  });
});

describe('self-update switched on', () => {
  it('with nothing newer published, the run goes on through Initialization and completes', async () => {
    const machine = newMachine(publisher);
    const installer = publisher.stampInstaller(path.join(machine.folder, 'QuillmapInstall-selfupdate'), { selfUpdate: true });
    // The host serves this very installer: nothing newer.
    publisher.publishInstaller(installer);
    const mark = publisher.events().length;
    const served = publisher.served().length;
    const pages = await runInWindow(publisher, machine, { installer });
    await closingEvent(publisher, mark);
    assert.deepEqual(pages.filter((p) => p !== 'SelfUpdate'),
                     ['Initialization', 'Welcome', 'Agreement', 'Analytics', 'Downloading', 'Installing']);
    assert.ok(publisher.served().slice(served).some((r) => r.path.endsWith('/installerlist.js')), 'the manifest was refreshed');
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.COMPLETED);
    assert.deepEqual(result.payloads, ['install.completed=OK']);
    assert.ok(result.mainDir);
  });
});

// Answers the folder chooser as a person typing a folder's path.
async function chooseFolder(machine, folder) {
  const env = machine.env;
  // The chooser: the one named window besides the pages' own (class "HTMLUI") on this display.
  const search = (...args) => spawnSync('xdotool', ['search', '--onlyvisible', ...args], { env, encoding: 'utf8' })
    .stdout.trim().split('\n').filter(Boolean);
  const id = await waitUntil('the folder chooser', () => {
    const pages = search('--class', '^HTMLUI$');
    return search('--name', '.').filter((w) => !pages.includes(w)).find((w) => {
      const geometry = spawnSync('xdotool', ['getwindowgeometry', '--shell', w], { env, encoding: 'utf8' }).stdout;
      return Number(/WIDTH=(\d+)/.exec(geometry)?.[1]) > 100;
    });
  }, 30000);
  await sleep(700);  // drawn and ready for input
  spawnSync('xdotool', ['windowfocus', '--sync', id], { env });
  spawnSync('xdotool', ['key', '--window', id, 'ctrl+l'], { env });
  await sleep(300);
  spawnSync('xdotool', ['type', '--delay', '20', folder], { env });
  await sleep(300);
  spawnSync('xdotool', ['key', 'Return'], { env });
}

describe('the Download page', () => {
  it('the folder chosen there is where the files land; the download-only end says so', async () => {
    const withDownloadPage = publisher.stampInstaller(path.join(publisher.folder, 'QuillmapInstall-download'), {
      extra: ['--config', 'Config_SequencePages=["Initialization","Welcome","Agreement","Analytics","Download","Downloading","Installing","Finish"]'],
    });
    const machine = newMachine(publisher);
    fs.copyFileSync(withDownloadPage, machine.installer);
    const chosen = path.join(machine.folder, 'chosen downloads');
    fs.mkdirSync(chosen);
    const mark = publisher.events().length;
    let shownFolder = '';
    let finishText = '';
    const pages = await runInWindow(publisher, machine, {
      shots: artifacts('download-folder'),
      answers: {
        Welcome: '#next', Agreement: '#agree', Analytics: '#agree',
        Download: async (driver) => {
          // The click returns once the chooser has answered.
          const clicked = click(driver, '#browse').catch((e) => e);
          await chooseFolder(machine, chosen);
          const failed = await clicked;
          if (failed instanceof Error) throw failed;
          await waitUntil('the chosen folder on the page', async () =>
            (await driver.execute("return document.getElementById('folder').textContent;")) === chosen, 10000);
          shownFolder = chosen;
          await click(driver, '#download_only');
        },
        Finish: async (driver) => {
          finishText = await driver.execute("return document.getElementById('finish_text').textContent;");
          await click(driver, '#finish');
        },
      },
    });
    await closingEvent(publisher, mark);
    assert.deepEqual(pages, ['Initialization', 'Welcome', 'Agreement', 'Analytics', 'Download', 'Downloading', 'Finish']);
    assert.equal(shownFolder, chosen);
    assert.ok(listFiles(chosen).includes('Quillmap/24_1_162/64Bit/Quillmap 24.msi'), listFiles(chosen).join('\n'));
    assert.ok(!fs.existsSync(path.join(machine.folder, 'Quillmap')), 'nothing beside the installer');
    assert.equal(finishText, `The download was completed. The files are in ${chosen}.`);
    const result = outcome(publisher, machine, mark);
    assert.equal(result.mainDir, null, 'nothing installed');
    assert.deepEqual(result.productStarts, []);
  });
});

describe('the Downloading page', () => {
  it('shows the time left and the speed, in each language', async () => {
    const machine = newMachine(slow);
    const shots = artifacts('downloading-languages');
    const mark = slow.events().length;
    const lines = {};
    await runInWindow(slow, machine, {
      answers: {
        Welcome: '#next', Agreement: '#agree', Analytics: '#agree',
        Downloading: async (driver) => {
          await waitUntil('the time left', async () =>
            (await driver.execute("return document.getElementById('time_line').textContent;")) !== '', 30000);
          for (const lang of ['en', 'fr', 'de', 'jp', 'es', 'zh']) {
            // The page's texts in another language, as the download goes on.
            await driver.execute('appExternal.setLang(appExternal.getParsedInstallLanguage(arguments[0])); setTextToPage();', lang);
            // The line is written again with the next progress report.
            lines[lang] = await waitUntil(`the time left in ${lang}`, async () => {
              const [shown, line, start] = await driver.execute(
                "return [getLanguage(), document.getElementById('time_line').textContent, getMultiText('EstimatedTimeText')];");
              return line.startsWith(start) ? [shown, line] : null;
            }, 30000);
            if (shots) await screenshot(driver, path.join(shots, `downloading-${lang}.png`));
          }
          await analyticsPageLoaded(machine);
          await click(driver, '#close');
        },
      },
    });
    await closingEvent(slow, mark);
    for (const [lang, [shown, line]] of Object.entries(lines)) {
      assert.equal(shown, lang);
      assert.match(line, /\d\d:\d\d:\d\d \(\d+\.\d\d\S+\/s\)$/, `${lang}: ${line}`);
    }
    assert.equal(new Set(Object.values(lines).map(([, l]) => l.replace(/\d.*$/, ''))).size, 6, JSON.stringify(lines));
    assert.equal(outcome(slow, machine, mark).status, Status.CANCEL_DOWNLOADING);
  });
});
