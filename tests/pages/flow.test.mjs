// The pages' flows on node, with the fake window.external standing in for the native side and
// the test answering the long operations: what each page calls, reports and where it goes.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeExternal } from './fake_external.mjs';
import { loadPage } from './pages_context.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PRODUCT_KEY = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Brelloc\\Quillmap\\24\\Installer';
const PROGRAM = '/opt/Quillmap/Quillmap.exe';

// A small manifest: one prerequisite and the 64-bit product with a transform.
function manifest(version = '24_1_162') {
  return `var Components = ${JSON.stringify([
    { group: 0, sku: 'Pro', type: 32 | 8, name: 'DotNet', estimatedTime: 5,
      registry: { check: true, key: 'HKLM\\NDP', value: 'Release' }, minValue: '528040',
      files: [{ name: 'Quillmap\\ndp48-Web.exe', url: 'https://h/ndp.exe', param: '/q /norestart', size: 10 }] },
    { group: 0, sku: 'Pro', type: 2 | 8, name: 'ProductName', program: 'Quillmap.exe', estimatedTime: 10, version,
      registry: { check: true, key: PRODUCT_KEY, value: 'MainDir' },
      files: [{ name: `Quillmap\\${version}\\64Bit\\Quillmap 24.msi`, url: 'https://h/q.msi',
                param: '/qn TRANSFORMS=${LANG_ID}.mst REBOOT=ReallySuppress', size: 30 },
              { name: `Quillmap\\${version}\\64Bit\\1031.mst`, url: 'https://h/1031.mst', size: 5 }] },
  ])};`;
}

function machine({ installedVersion, dotnet = false, lang = 'de' } = {}) {
  const fake = new FakeExternal();
  fake.properties.set('lang', lang);
  fake.properties.set('isDownload64', 'true');
  fake.properties.set('downloadPath', '/home/user/Downloads');
  fake.properties.set('IsSkipInstalled', 'false');  // as the Downloading page leaves it
  fake.properties.set('DotNet64', dotnet ? 'true' : 'false');
  fake.properties.set('DotNet32', 'false');
  if (installedVersion !== undefined) {
    fake.setRegistry(PRODUCT_KEY, 'MainDir', '/opt/Quillmap');
    fake.addFile(PROGRAM, 1);
    fake.versions.set(PROGRAM, installedVersion);
  }
  return fake;
}

// The product's MSI "installs": its registry value appears, as the real package writes it.
function installProduct(fake, result = 0) {
  const job = fake.take('install');
  fake.setRegistry(PRODUCT_KEY, 'MainDir', '/opt/Quillmap');
  job.callback(result, 100, 100);
  return job;
}

describe('Installing', () => {
  test('a new install: the MSI with the language transform and install folder, then the product and the thank-you page', () => {
    const fake = machine();
    fake.properties.set('installPath', '/opt/Quillmap');
    const installing = loadPage('Installing', { manifest: manifest(), external: fake });
    installing.start();
    assert.equal(fake.properties.get('LANG_ID'), '1031');
    const job = installProduct(fake);
    assert.equal(job.path, '/home/user/Downloads/Quillmap/24_1_162/64Bit/Quillmap 24.msi');
    assert.equal(job.parameters, '/qn TRANSFORMS=1031.mst REBOOT=ReallySuppress INSTALLDIR="/opt/Quillmap"');
    assert.deepEqual(fake.statuses, [1]);
    assert.deepEqual(fake.called('startProgram'), [[PROGRAM, '']]);
    assert.deepEqual(fake.called('openPage'), [['https://www.brelloc.com/de/thank-you-installing-win/']]);
    assert.deepEqual(fake.events.at(-1), ['install.completed', 'install.completed=OK']);
    assert.equal(fake.closed, 1);
    assert.equal(fake.tracking.get(10), 'no');
  });

  test('a silent install starts no product and opens no thank-you page', () => {
    const fake = machine();
    fake.silent = true;
    loadPage('Installing', { manifest: manifest(), external: fake }).start();
    installProduct(fake);
    assert.deepEqual(fake.statuses, [1]);
    assert.deepEqual(fake.called('startProgram'), []);
    assert.deepEqual(fake.called('openPage'), []);
    assert.deepEqual(fake.events.at(-1), ['install.completed', 'install.completed=OK']);
    assert.equal(fake.closed, 1);
  });

  test('the same version installed is repaired: no thank-you page, final status REPAIR', () => {
    const fake = machine({ installedVersion: '24.1.162.0' });
    const installing = loadPage('Installing', { manifest: manifest(), external: fake });
    installing.start();
    const job = installProduct(fake);
    assert.ok(job.parameters.endsWith(' _IsMaintenance=Repair'), job.parameters);
    assert.deepEqual(fake.statuses, [7]);
    assert.deepEqual(fake.called('openPage'), []);
    assert.deepEqual(fake.events.at(-1), ['install.completed', 'install.completed=Repair']);
  });

  test('a newer version installed: nothing runs, the Error page says so', () => {
    const fake = machine({ installedVersion: '25.0.0.0' });
    const installing = loadPage('Installing', { manifest: manifest(), external: fake });
    installing.start();
    assert.deepEqual(fake.pending, []);
    assert.equal(fake.properties.get('Config_Status'), '22');
    assert.equal(fake.properties.get('errorMessage'), 'Es ist bereits eine neuere Version von Quillmap installiert.');
    assert.equal(installing.page.location.href, '../Error/page.html');
  });

  test('the product still running and the user giving up ends the run as CANCEL_QMRUNNING', () => {
    const fake = machine({ installedVersion: '24.1.100.0' });
    fake.running = true;
    loadPage('Installing', { manifest: manifest(), external: fake }).start();
    assert.deepEqual(fake.pending, []);
    assert.deepEqual(fake.activities, ['Installing_Close']);
    assert.deepEqual(fake.statuses, [15]);
    assert.equal(fake.closed, 1);
  });

  test('an MSI ending with 1638 counts as a success', () => {
    const fake = machine();
    loadPage('Installing', { manifest: manifest(), external: fake }).start();
    fake.lastInstallError = 1638;
    installProduct(fake, 1);
    assert.deepEqual(fake.statuses, [1]);
  });

  test('a restart asked for by the first component waits until the second is installed', () => {
    const fake = machine({ dotnet: true });
    const installing = loadPage('Installing', { manifest: manifest(), external: fake });
    installing.start();
    const dotnet = fake.take('install');
    assert.equal(dotnet.path, '/home/user/Downloads/Quillmap/ndp48-Web.exe');
    dotnet.callback(11, 100, 100);
    assert.equal(fake.terminated, undefined);
    installProduct(fake);
    assert.deepEqual(fake.called('runAfterReboot'), [['INSTALLING']]);
    assert.deepEqual(fake.statuses, [1]);
    assert.deepEqual(fake.events.at(-1), ['install.completed', 'install.completed=OK']);
    assert.equal(fake.called('restartSystem').length, 1);
    assert.equal(fake.terminated, true);
    // The resume record lists nothing left to install.
    const record = 'HKEY_CURRENT_USER\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24\\ResumeRecord';
    assert.equal(fake.registry.get(`${record}|Program`), PROGRAM);
    assert.equal(fake.tracking.get(10), 'yes');
  });

  test('failures end on the Error page with the status of the component that failed', () => {
    const cases = [[true, 1, '17'], [false, 1, '20'], [false, 13, '23'], [false, 9, '14'], [false, 4, '2']];
    for (const [dotnet, result, status] of cases) {
      const fake = machine({ dotnet });
      const installing = loadPage('Installing', { manifest: manifest(), external: fake });
      installing.start();
      fake.take('install').callback(result, 0, 0);
      assert.equal(fake.properties.get('Config_Status'), status, `result ${result}`);
      assert.equal(installing.page.location.href, '../Error/page.html');
    }
  });

  test('the progress line and bar follow the installer, weighted by estimated time', () => {
    const fake = machine({ dotnet: true });
    const installing = loadPage('Installing', { manifest: manifest(), external: fake });
    installing.start();
    fake.take('install').callback(0, 100, 100);
    fake.take('install').callback(10, 100, 50);
    installing.page.showInstallProgress();
    // 5 s done before, half of the 10-s product: 66 %.
    assert.equal(installing.element('#percent').text, '66% abgeschlossen');
    assert.equal(installing.element('.progressValue').css.width, '66%');
  });
});

describe('Downloading', () => {
  test('downloads every planned file into its folder, then goes on to Installing', async () => {
    const fake = machine({ dotnet: true });
    fake.addFile('/home/user/Downloads', -1);
    const downloading = loadPage('Downloading', { manifest: manifest(), external: fake });
    downloading.start();
    assert.equal(fake.properties.get('downloadPath'), '/home/user/Downloads');
    const seen = [];
    for (let i = 0; i < 3; ++i) {
      const job = fake.take('download');
      seen.push(job.file);
      job.callback(0, 1, 1);
    }
    assert.deepEqual(seen, ['/home/user/Downloads/Quillmap/ndp48-Web.exe',
                            '/home/user/Downloads/Quillmap/24_1_162/64Bit/Quillmap 24.msi',
                            '/home/user/Downloads/Quillmap/24_1_162/64Bit/1031.mst']);
    assert.equal(fake.files.get('/home/user/Downloads/Quillmap/24_1_162/64Bit'), -1);
    assert.equal(fake.properties.get('Config_Status'), '5');
    assert.ok(fake.tracking.has(8));
    await sleep(1100);
    assert.equal(downloading.page.location.href, '../Installing/page.html');
  });

  test('the folder chosen on the Download page is the one downloaded into', () => {
    const fake = machine();
    fake.properties.set('downloadPath', '/home/user/Chosen');
    loadPage('Downloading', { manifest: manifest(), external: fake }).start();
    assert.equal(fake.properties.get('downloadPath'), '/home/user/Chosen');
    assert.equal(fake.take('download').file, '/home/user/Chosen/Quillmap/24_1_162/64Bit/Quillmap 24.msi');
  });

  test('without a Download page the files go to the installer\'s folder', () => {
    const fake = machine();
    fake.properties.delete('downloadPath');
    loadPage('Downloading', { manifest: manifest(), external: fake }).start();
    assert.equal(fake.take('download').file, '/home/user/Downloads/Quillmap/24_1_162/64Bit/Quillmap 24.msi');
  });

  test('a failed download ends on the Error page with ERROR_DOWNLOAD', () => {
    const fake = machine();
    const downloading = loadPage('Downloading', { manifest: manifest(), external: fake });
    downloading.start();
    fake.take('download').callback(8, 0, 0);
    assert.equal(fake.properties.get('Config_Status'), '21');
    assert.equal(fake.properties.get('errorMessage'), 'Es wurde keine Internetverbindung erkannt. Bitte überprüfen Sie Ihre Verbindung und versuchen Sie es erneut.');
    assert.equal(downloading.page.location.href, '../Error/page.html');
  });

  test('the bar: halfway through the second of two files', () => {
    const fake = machine();
    const downloading = loadPage('Downloading', { manifest: manifest(), external: fake });
    downloading.start();
    fake.take('download').callback(0, 30, 30);
    fake.take('download').callback(10, 5, 2);
    downloading.page.showDownloadProgress();
    // 30 of 35 bytes before it, 2 of its 5: 91 %.
    assert.equal(downloading.element('.progressValue').css.width, '91%');
    assert.equal(downloading.element('#file_line').text, 'Wird heruntergeladen: 1031.mst');
  });
});

describe('time left and speed while downloading', () => {
  test('the speed is the average over a window: whole blocks arriving now and then do not make it jump', () => {
    const { page } = loadPage('Downloading', { manifest: manifest(), external: machine() });
    const MB = 1048576;
    const rate = new page.RateEstimator(20000);
    // A 1-MB block every 4 s, looked at every half second: 256 KB/s all along once it is known.
    const speeds = [];
    for (let t = 0; t <= 40000; t += 500) speeds.push(rate.next(Math.floor(t / 4000) * MB, t));
    assert.equal(speeds[0], 0, 'nothing known yet');
    const known = speeds.slice(24);  // 12 s in: more than two blocks seen
    assert.ok(known.every((s) => s > 0.75 * MB / 4 && s < 1.1 * MB / 4), JSON.stringify(known));
    // No jump at a block's arrival: next to each other, the speeds differ by less than a third.
    for (let i = 1; i < known.length; ++i) assert.ok(Math.abs(known[i] - known[i - 1]) < known[i - 1] / 3, `${i}`);
    // A count that starts again from fewer bytes keeps the speed until there is a new one.
    const before = speeds.at(-1);
    assert.equal(rate.next(0, 40500), before);
  });

  test('the line reads in each language, with the time left at that speed', () => {
    const lines = new Set();
    for (const lang of ['en', 'fr', 'de', 'jp', 'zh', 'es']) {
      const { page } = loadPage('Downloading', { manifest: manifest(), external: machine({ lang }) });
      const text = page.timeLeftText(130 * 1048576, 2 * 1048576);
      assert.ok(text.startsWith(page.getMultiText('EstimatedTimeText')), `${lang}: ${text}`);
      assert.ok(text.includes(' 00:01:05 (2.00'), `${lang}: ${text}`);
      assert.ok(text.endsWith('/s)'), text);
      assert.equal(page.timeLeftText(1000, 0), '', 'no speed yet: no estimate');
      lines.add(text);
    }
    assert.equal(lines.size, 6);
    const { page } = loadPage('Downloading', { manifest: manifest(), external: machine({ lang: 'en' }) });
    assert.equal(page.timeLeftText(130 * 1048576, 2 * 1048576), 'Estimated time remaining: 00:01:05 (2.00MB/s)');
  });
});

describe('start pages', () => {
  const cancels = [['Welcome', 8, 'CanceledWelcome', 'Welcome_Close'],
                   ['Agreement', 10, 'CanceledAgreement', 'Agreement_Close'],
                   ['Analytics', 11, 'CanceledAnalytics', 'Analytics_Close'],
                   ['Downloading', 13, 'CanceledDownloading', 'Downloading_Close'],
                   ['Initialization', 3, 'UserCanceled', 'Initialization_Close']];
  for (const [name, status, reason, activity] of cancels) {
    test(`closing ${name} records its cancel status and reason`, () => {
      const fake = machine();
      const page = loadPage(name, { manifest: manifest(), external: fake });
      page.start();
      page.click('#close');
      assert.equal(fake.statuses.at(-1), status);
      assert.deepEqual(fake.events.at(-1), ['install.completed', `install.completed=CNX|install.fail-reason=${reason}`]);
      assert.equal(fake.activities.at(-1), activity);
      assert.equal(fake.closed, 1);
    });
  }

  test('Welcome reports the language, channel and build, and "install.start"', () => {
    const fake = machine({ lang: 'jp' });
    loadPage('Welcome', { manifest: manifest(), external: fake }).start();
    assert.deepEqual([fake.tracking.get(1), fake.tracking.get(0), fake.tracking.get(2), fake.tracking.get(7)],
                     ['jp', 'retail', '24.1.162', '24.0']);
    assert.deepEqual(fake.events, [['install.start', '']]);
  });

  test('Analytics: the answer goes to the tracker and the product settings', () => {
    for (const [button, activity, choice, stored] of [['#agree', 'Analytics_Agree', 'opt-in', '1'],
                                                       ['#disagree', 'Analytics_Disagree', 'opt-out', '0']]) {
      const fake = machine();
      const analytics = loadPage('Analytics', { external: fake });
      analytics.start();
      analytics.click(button);
      assert.deepEqual(fake.activities, [activity]);
      assert.deepEqual(fake.events, [['install.analytics', `install.analytics=${choice}`]]);
      assert.equal(fake.tracking.get(3), choice);
      assert.equal(fake.registry.get('HKEY_LOCAL_MACHINE\\SOFTWARE\\Brelloc\\Quillmap\\24\\Settings|GDPR_OPTIN'), stored);
      assert.equal(analytics.page.location.href, '../Downloading/page.html');
    }
  });

  test('a silent run passes Welcome, Agreement and Analytics without storing a choice', () => {
    const next = { Welcome: '../Prerequisite/page.html', Agreement: '../Analytics/page.html',
                   Analytics: '../Downloading/page.html' };
    for (const [name, target] of Object.entries(next)) {
      const fake = machine();
      fake.silent = true;
      const page = loadPage(name, { manifest: manifest(), external: fake });
      page.start();
      assert.equal(page.page.location.href, target, name);
      assert.equal([...fake.registry.keys()].some((k) => k.endsWith('|GDPR_OPTIN')), false);
    }
  });

  test('Initialization selects prerequisites, refreshes the manifest and goes on whatever the refresh did', async () => {
    const fake = machine();
    const page = loadPage('Initialization', { manifest: manifest(), external: fake });
    page.start();
    assert.equal(fake.properties.get('skip_prerequisite_page'), 'false');
    const refresh = fake.take('updateInstallerList');
    assert.equal(refresh.file, '/tmp/bundle/config/installerlist.js.new');
    refresh.callback(10, 1, 0);
    assert.equal(page.page.location.href, 'http://127.0.0.1:1/t/pages/Initialization/page.html');
    refresh.callback(8, 0, 0);
    await sleep(20);
    assert.equal(page.page.location.href, '../Welcome/page.html');
  });

  test('a manifest refresh refused for its signature ends on the Error page, not on the bundle\'s copy', async () => {
    const fake = machine();
    const page = loadPage('Initialization', { manifest: manifest(), external: fake });
    page.start();
    const refresh = fake.take('updateInstallerList');
    refresh.callback(6, 0, 0);
    await sleep(20);
    assert.equal(page.page.location.href, '../Error/page.html');
    assert.equal(fake.properties.get('Config_Status'), '2');
    assert.equal(fake.properties.get('errorMessage'),
                 'File download integrity check failed.');
  });

  test('SelfUpdate with nothing newer goes on as a run without the check: Initialization, or the resumed page with a fresh manifest', async () => {
    const fake = machine();
    const page = loadPage('SelfUpdate', { manifest: manifest(), external: fake });
    page.start();
    await sleep(1100);
    assert.equal(page.page.location.href, '../Initialization/page.html');
    assert.deepEqual(fake.called('selfUpdate'), []);

    const resumed = machine();
    resumed.resumeMode = 1;
    const again = loadPage('SelfUpdate', { manifest: manifest(), external: resumed });
    again.start();
    await sleep(1100);
    resumed.take('updateInstallerList').callback(8, 0, 0);
    assert.equal(again.page.location.href, '../Downloading/page.html');
  });

  test('Finish after a download-only run says where the files are, not that something was installed', () => {
    for (const [lang, text] of [['en', 'The download was completed. The files are in /home/user/Chosen.'],
                                ['de', 'Der Download wurde abgeschlossen. Die Dateien befinden sich in /home/user/Chosen.']]) {
      const fake = machine({ lang });
      fake.properties.set('isDownloadOnly', 'true');
      fake.properties.set('downloadPath', '/home/user/Chosen');
      const page = loadPage('Finish', { external: fake });
      page.start();
      assert.equal(page.element('#finish_text').text, text);
    }
  });

  test('an operation the native side lacks ends on the Error page', () => {
    const fake = machine();
    fake.on_setTrackingProperty = () => { throw new Error('unknown name'); };
    const welcome = loadPage('Welcome', { manifest: manifest(), external: fake });
    welcome.start();
    assert.equal(welcome.page.location.href, '../Error/page.html');
    assert.equal(fake.properties.get('Config_Status'), '2');
    assert.equal(fake.properties.get('errorMessage'), 'Ein unerwarteter Fehler ist aufgetreten. Bitte versuchen Sie es später erneut.');
  });

  test('the regional-restriction page names the country in the page language, or as given', () => {
    // A region code is named in the page language; what is no code stays as given.
    for (const [lang, country, shown] of [['zh', 'China', '中国'], ['zh', 'CN', '在中国'], ['de', 'Germany', 'Deutschland'],
                                          ['en', 'China', 'China'], ['en', 'CU', 'used in Cuba.'],
                                          ['de', 'CU', 'Land nicht heruntergeladen und verwendet werden: Kuba.'],
                                          ['fr', 'KP', 'Corée du Nord'], ['jp', 'CU', 'キューバ'], ['es', 'CU', 'en Cuba.'],
                                          ['en', 'Atlantis', 'in Atlantis.']]) {
      const fake = machine({ lang });
      fake.properties.set('Country', country);
      const page = loadPage('EmbargoedWarning', { external: fake });
      page.start();
      assert.ok(page.element('#tip').text.includes(shown), `${lang} ${country}: ${page.element('#tip').text}`);
      assert.ok(page.element('#tip').text.includes('Quillmap 24'));
    }
  });
});
