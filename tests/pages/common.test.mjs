// The shared page library against a fake window.external: the manifest rules, the planner, the
// progress arithmetic, the texts and the reports.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeExternal } from './fake_external.mjs';
import { loadPages, readUi } from './pages_context.mjs';

const plain = (value) => JSON.parse(JSON.stringify(value));

const X86 = 1, X64 = 2, MUST = 8, PATCH = 16, PREREQ = 32;
const BASE = 'HKEY_CURRENT_USER\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24';

function manifestOf(components) {
  return `var Components = ${JSON.stringify(components)};`;
}

describe('VersionCompare', () => {
  const { page } = loadPages();
  const cases = [
    ['120.0.2210.91', '87', 1],
    ['14.38.33130.0', '14.38.33130.0', 0],
    ['14.38', '14.38.0', -1],
    ['', '87', -1],
    ['', '14.38.33130.0', -1],
    ['87', '', 1],
    ['533320', '528040', 1],
    ['528040', '528040', 0],
    ['528039', '528040', -1],
    ['14.0.24212.0', '14.38.33130.0', -1],
    ['10beta.2', '10.1', 1],  // a leading number counts, the text after it does not
    ['x.5', '3.4', 1],  // a part that is no number decides nothing
  ];
  for (const [a, b, expected] of cases) {
    test(`${JSON.stringify(a)} against ${JSON.stringify(b)} gives ${expected}`, () => {
      assert.equal(page.VersionCompare(a, b), expected);
    });
  }
});

describe('prerequisite selection', () => {
  // One prerequisite per case; "installed" puts its registry value at the minimum.
  const rows = [
    // os, flags, office32BitCheck, office32, installed, name64, name32, counted
    ['64', X64, false, false, true, 'false', 'false', false],
    ['64', X64, true, true, false, 'true', 'true', true],
    ['64', X64, true, false, false, 'false', 'false', false],
    ['64', X64, false, false, false, 'true', 'false', true],
    ['64', X86, false, false, false, 'false', 'false', false],
    ['64', X86, false, true, true, 'false', 'false', false],
    ['64', X86, false, true, false, 'true', 'true', true],
    ['64', 0, false, false, true, 'false', 'false', false],
    ['64', 0, false, false, false, 'true', 'true', true],
    ['32', X64, false, false, false, 'false', 'false', false],
    ['32', X86, false, false, true, 'false', 'false', false],
    ['32', 0, false, false, false, 'false', 'true', true],
  ];
  for (const [os, flags, office32BitCheck, office32, installed, expected64, expected32, counted] of rows) {
    const label = `${os}-bit OS, flags ${flags}${office32BitCheck ? ' with Office check' : ''}, ` +
                  `${office32 ? '32-bit Office' : 'no 32-bit Office'}, ${installed ? 'installed' : 'missing'}`;
    test(label, () => {
      const component = {
        group: 0, sku: 'Pro', type: PREREQ | MUST | flags, name: 'Redist', minValue: '5',
        registry: { check: true, key: 'HKLM\\SOFTWARE\\Redist', value: 'Version' },
        files: [{ name: 'redist.exe', url: 'https://h/redist.exe', param: '/q', size: 1 }],
      };
      if (office32BitCheck) component.office32BitCheck = true;
      const fake = new FakeExternal({ osbits: os, office32 });
      if (installed) fake.setRegistry('HKLM\\SOFTWARE\\Redist', 'Version', '5');
      const { page } = loadPages({ manifest: manifestOf([component]), external: fake });
      page.checkPrerequisite();
      assert.equal(fake.properties.get('Redist64'), expected64);
      assert.equal(fake.properties.get('Redist32'), expected32);
      assert.equal(fake.properties.get('skip_prerequisite_page'), counted ? 'false' : 'true');
    });
  }

  test('Office bitness goes to the tracking properties', () => {
    for (const [office32, office64, bit, version] of [[true, true, '32', '15.0'], [false, true, '64', '16.0'],
                                                      [false, false, 'none', undefined]]) {
      const fake = new FakeExternal({ office32, office64 });
      loadPages({ external: fake }).page.checkPrerequisite();
      assert.equal(fake.tracking.get(5), bit);
      assert.equal(fake.tracking.get(6), version);
    }
  });

  test('the carried manifest on a 64-bit machine with a 32-bit Office and no runtimes selects them all', () => {
    const fake = new FakeExternal({ office32: true });
    const { page } = loadPages({ external: fake });
    assert.equal(page.checkPrerequisite(), 3);
    assert.equal(fake.properties.get('VS2015RedistX6464'), 'true');
    assert.equal(fake.properties.get('VS2015RedistX6432'), 'true');
    // The product's runtime libraries come with the 64-bit product when there is no Office.
    const bare = new FakeExternal();
    loadPages({ external: bare }).page.checkPrerequisite();
    assert.equal(bare.properties.get('VS2015RedistX6464'), 'false');
  });
});

describe('installed checks', () => {
  const NDP = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full';
  const EDGE = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';

  function carried(name, setUp) {
    const fake = new FakeExternal();
    setUp(fake);
    const { page } = loadPages({ external: fake });
    const component = page.Components.find((c) => c.name === name);
    return page.checkComponentInstalled(component);
  }

  test('.NET Release at the minimum meets it, one less does not', () => {
    assert.equal(carried('DotNet', (f) => f.setRegistry(NDP, 'Release', '528040')), true);
    assert.equal(carried('DotNet', (f) => f.setRegistry(NDP, 'Release', '528039')), false);
    assert.equal(carried('DotNet', () => {}), false);
  });

  test('WebView2 found only in the 32-bit view counts as installed', () => {
    assert.equal(carried('WebView2', (f) => f.setRegistry(EDGE, 'pv', '120.0.2210.91')), true);
  });

  test('the runtime libraries go by the file version in the native system folder', () => {
    const dll = '/machine/System32/msvcp140.dll';
    assert.equal(carried('VS2015RedistX64', (f) => f.versions.set(dll, '14.38.33130.0')), true);
    assert.equal(carried('VS2015RedistX64', (f) => f.versions.set(dll, '14.36.32532.0')), false);
    assert.equal(carried('VS2015RedistX64', () => {}), false);
  });

  test('main application status by the program file version', () => {
    const key = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Brelloc\\Quillmap\\24\\Installer';
    const cases = [
      [null, null, 'NotInstalled'],
      ['/opt/Quillmap', null, 'NotInstalled'],
      ['/opt/Quillmap', '24.1.162.0', 'SameInstalled'],
      ['/opt/Quillmap/', '24.1.100.0', 'OlderInstalled'],
      ['/opt/Quillmap', '', 'OlderInstalled'],
      ['/opt/Quillmap', '25.0.1.0', 'NewerInstalled'],
    ];
    for (const [folder, version, expected] of cases) {
      const fake = new FakeExternal();
      if (folder !== null) fake.setRegistry(key, 'MainDir', folder);
      if (version !== null) {
        fake.addFile('/opt/Quillmap/Quillmap.exe', 100);
        fake.versions.set('/opt/Quillmap/Quillmap.exe', version);
      }
      const { page } = loadPages({ external: fake });
      const product = { ...page.Components.find((c) => c.name === 'ProductName'), version: '24_1_162' };
      assert.equal(page.isComponentInstalled(product), expected, `${folder} ${version}`);
    }
  });
});

describe('planning', () => {
  const files = (sizes, prefix) => sizes.map((size, i) => ({ name: `${prefix}\\f${i}.bin`, url: `https://h/${prefix}/${i}`, param: '', size }));
  const components = [
    { group: 1, sku: 'Pro', type: X64 | MUST, name: 'Late', files: files([7], 'late') },
    { group: 0, sku: 'Pro', type: X64 | MUST, name: 'First', files: files([10, 20], 'first') },
    { group: 0, sku: 'Std', type: X64 | MUST, name: 'OtherEdition', files: files([99], 'std') },
    { group: 0, sku: 'Pro', type: X86 | MUST, name: 'ThirtyTwo', files: files([99], 'x86') },
    { group: 0, sku: 'Pro', type: X64 | MUST, name: 'NoFiles' },
    { group: 0, sku: 'Pro', type: PREREQ | MUST, name: 'Prereq', files: files([5], 'pre'),
      registry: { check: true, key: 'HKLM\\SOFTWARE\\Prereq', value: 'Version' } },
  ];

  function planned(setUp = () => {}, args = [true, false, false]) {
    const fake = new FakeExternal();
    fake.properties.set('isDownload64', 'true');
    fake.properties.set('downloadPath', '/dl');
    setUp(fake);
    const { page } = loadPages({ manifest: manifestOf(components), external: fake });
    page.Jobs.setJobs(...args);
    page.Jobs.setDownloadSize();
    page.Jobs.setIntalledTime();
    const names = [];
    for (let j = 0; j < page.Jobs.getTotalJobCount(); ++j) names.push(page.Jobs.jobs[j].map((c) => c.name));
    return { page, fake, names: plain(names) };
  }

  test('groups run in ascending order, components of the SKU and bitness in manifest order', () => {
    const { names } = planned();
    assert.deepEqual(names, [['First', 'Prereq'], ['Late']]);
  });

  test('sizes before each file and of each job', () => {
    const { page } = planned();
    assert.deepEqual(plain(page.Jobs.downloadedSize), [[[0, 10], [30]], [[0]]]);
    assert.deepEqual(plain(page.Jobs.jobSize), [35, 7]);
    assert.equal(page.Jobs.getTotalJobSize(), 42);
  });

  test('times: estimated times add up, a component without one counts a second', () => {
    const { page } = planned();
    assert.deepEqual(plain(page.Jobs.installedTime), [[0, 1], [0]]);
    assert.deepEqual(plain(page.Jobs.jobTime), [2, 1]);
  });

  test('the cursor walks files, components and jobs, and stays on the last file at the end', () => {
    const { page } = planned();
    const seen = [page.Jobs.getCurrentFile().name];
    for (let file = page.Jobs.getNextFile(); file !== null; file = page.Jobs.getNextFile()) seen.push(file.name);
    assert.deepEqual(seen, ['first\\f0.bin', 'first\\f1.bin', 'pre\\f0.bin', 'late\\f0.bin']);
    assert.deepEqual([page.Jobs.getJobID(), page.Jobs.getComponentID(), page.Jobs.getFileID()], [1, 0, 0]);
    assert.equal(page.Jobs.getCurrentFile().name, 'late\\f0.bin');
  });

  test('selection properties: "false" drops a component on a first run, a resumed run keeps only "true"', () => {
    assert.deepEqual(planned((f) => f.properties.set('First64', 'false')).names, [['Prereq'], ['Late']]);
    const resumed = planned((f) => {
      f.properties.set('Late64', 'true');
      f.properties.set('Prereq64', 'true');
    }, [true, false, true]);
    assert.deepEqual(resumed.names, [['Prereq'], ['Late']]);
  });

  test('skipping installed components spares prerequisites unless the run resumes', () => {
    const installed = (f) => {
      f.setRegistry('HKLM\\SOFTWARE\\Prereq', 'Version', '1');
      f.properties.set('Prereq64', 'true');
      f.properties.set('First64', 'true');
      f.properties.set('Late64', 'true');
    };
    assert.deepEqual(planned(installed, [true, true, false]).names, [['First', 'Prereq'], ['Late']]);
    const resumed = planned(installed, [true, false, true]);
    assert.deepEqual(resumed.names, [['First'], ['Late']]);
    assert.equal(resumed.fake.properties.get('Prereq64'), 'false');
  });

  test('a file without a size is sized from the server, into its own folder', () => {
    const unsized = [{ group: 0, sku: 'Pro', type: X64, name: 'P', files: [
      { name: 'Quillmap\\24\\p.msi', url: 'https://h/p.msi', param: '/qn' },
      { name: 'Quillmap\\24\\t.mst', url: 'https://h/t.mst', size: 0 }] }];
    const fake = new FakeExternal();
    fake.properties.set('isDownload64', 'true');
    fake.properties.set('downloadPath', '/dl/');
    fake.serverSizes.set('https://h/p.msi', 4096);
    fake.serverSizes.set('https://h/t.mst', 512);
    const { page } = loadPages({ manifest: manifestOf(unsized), external: fake });
    page.Jobs.setJobs(true, false, false);
    page.Jobs.setDownloadSize();
    assert.deepEqual(plain(page.Jobs.jobSize), [4608]);
    assert.equal(fake.files.get('/dl/Quillmap/24'), -1);
    const probes = fake.calls.filter((c) => c[0] === 'initDownloadSize');
    assert.deepEqual(probes.map((c) => c[2]), ['/dl/Quillmap/24/p.msi', '/dl/Quillmap/24/t.mst']);
  });

  test('nothing to plan leaves no job', () => {
    const { page } = planned((f) => ['First64', 'Late64', 'Prereq64'].forEach((n) => f.properties.set(n, 'false')));
    assert.equal(page.Jobs.getTotalJobCount(), 0);
    assert.equal(page.Jobs.getCurrentFile(), null);
    assert.equal(page.Jobs.getNextFile(), null);
  });

  test('the carried manifest plans the 64-bit product with its six transforms', () => {
    const fake = new FakeExternal();
    fake.properties.set('isDownload64', 'true');
    for (const name of ['DotNet', 'WebView2', 'VS2015RedistX64']) fake.properties.set(`${name}64`, 'false');
    const { page } = loadPages({ external: fake });
    page.Jobs.setJobs(true, false, false);
    page.Jobs.setDownloadSize();
    assert.equal(page.Jobs.getTotalJobCount(), 1);
    assert.deepEqual(plain(page.Jobs.jobs[0].map((c) => c.files.length)), [7]);
    assert.equal(page.Jobs.getJobSize(), 352094208 + 28672 + 299008 + 126976 + 299008 + 98304 + 106496);
  });
});

describe('bytes already downloaded', () => {
  const components = [
    { group: 0, sku: 'Pro', type: X64, name: 'A', files: [
      { name: 'Quillmap\\a.msi', url: 'u1', size: 100 }, { name: 'Quillmap\\b.mst', url: 'u2', size: 50 }] },
    { group: 0, sku: 'Pro', type: X64, name: 'B', registry: { check: true, key: 'HKLM\\B', value: 'Dir' },
      files: [{ name: 'b.exe', url: 'u3', size: 30 }] },
  ];

  function present(setUp, isCheckInstalled = false) {
    const fake = new FakeExternal();
    fake.properties.set('isDownload64', 'true');
    fake.properties.set('downloadPath', '/dl');
    setUp(fake);
    const { page } = loadPages({ manifest: manifestOf(components), external: fake });
    page.Jobs.setJobs(true, false, false);
    return page.Jobs.getAllDownloadedSize(isCheckInstalled);
  }

  test('partly downloaded files count their length, longer ones their size', () => {
    assert.equal(present((f) => {
      f.addFile('/dl/Quillmap/a.msi', 40);
      f.addFile('/dl/Quillmap/b.mst', 80);
    }), 90);
  });

  test('nothing on disk, or no download folder, counts nothing', () => {
    assert.equal(present(() => {}), 0);
    assert.equal(present((f) => {
      f.addFile('/dl/Quillmap/a.msi', 40);
      f.properties.set('downloadPath', '');
    }), 0);
  });

  test('an installed component counts in full when asked to', () => {
    const installed = (f) => f.setRegistry('HKLM\\B', 'Dir', '/opt/b');
    assert.equal(present(installed, true), 30);
    assert.equal(present(installed, false), 0);
  });
});

describe('progress', () => {
  const { page } = loadPages();

  test('download bar: each file weighted by its share of the job', () => {
    // Files of 10 and 30 bytes: halfway through the second.
    assert.equal(page.progressPercent(15, 30, 30, 10, 40), 62);
    assert.equal(page.progressPercent(30, 30, 30, 10, 40), 100);
    assert.equal(page.progressPercent(0, 10, 10, 0, 40), 0);
  });

  test('install bar: each component weighted by its estimated time', () => {
    // Components of 5 and 10 seconds: the second at 50 %.
    assert.equal(page.progressPercent(50, 100, 10, 5, 15), 66);
    // Thirds add up to a whole bar, not to 99.
    assert.equal(page.progressPercent(7, 7, 2, 1, 3), 100);
    assert.equal(page.progressPercent(1, 0, 1, 0, 1), 0);
  });

  test('smoothing follows the raw value, then moves on at its average speed to 100', () => {
    const smoother = new page.ProgressSmoother(1.0);
    const shown = [10, 20, 30, 40, 50, 100, 100, 100, 100, 100, 100, 100].map((raw) => smoother.next(raw));
    assert.deepEqual(shown, [10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100, 100]);
  });

  test('smoothing never shows more than 100 and follows a raw value that falls back', () => {
    const smoother = new page.ProgressSmoother(1.0);
    assert.deepEqual([90, 100, 100, 40].map((raw) => smoother.next(raw)), [90, 100, 100, 40]);
  });

  test('window scale: 654 x 512 on a large screen, four fifths for each step down', () => {
    const cases = [[755, 613, 0.9999], [754, 613, 0.8], [755, 612, 0.8], [600, 500, 0.64]];
    for (const [w, h, rate] of cases) {
      assert.ok(Math.abs(page.computeScale(655, 513, w, h) - rate) < 1e-9, `${w}x${h}`);
    }
    assert.deepEqual([Math.floor(655 * 0.8), Math.floor(513 * 0.8)], [524, 410]);
  });
});

describe('texts and formats', () => {
  test('replaceParams fills each token once from the properties', () => {
    const fake = new FakeExternal();
    fake.properties.set('LANG_ID', '1031');
    fake.properties.set('LOOP', '${LANG_ID}');
    const { page } = loadPages({ external: fake });
    const cases = [
      ['/qn TRANSFORMS=${LANG_ID}.mst', '/qn TRANSFORMS=1031.mst'],
      ['${LANG_ID}${LANG_ID}', '10311031'],
      ['no token here', 'no token here'],
      ['A=${MISSING}.', 'A=.'],
      ['${LOOP}', '${LANG_ID}'],
      ['$LANG_ID {LANG_ID} ${LANG-ID}', '$LANG_ID {LANG_ID} ${LANG-ID}'],
    ];
    for (const [text, expected] of cases) assert.equal(page.replaceParams(text), expected);
  });

  test('sizes and durations', () => {
    const { page } = loadPages();
    const sizes = [[0, '0B'], [1023, '1023B'], [1024, '1.00KB'], [1536, '1.50KB'], [1048576, '1.00MB'],
                   [1572864, '1.50MB'], [1073741824, '1.00GB'], [5368709120 * 300, '1500.00GB']];
    for (const [bytes, text] of sizes) assert.equal(page.getFormatSize(bytes), text);
    const times = [[59, '00:00:59'], [65, '00:01:05'], [3600, '01:00:00'], [100 * 3600, '99:00:00']];
    for (const [seconds, text] of times) assert.equal(page.getFormatTime(seconds), text);
  });

  test('the language: "other" and "" read as English, a language without texts uses English', () => {
    const fake = new FakeExternal();
    const { page } = loadPages({ external: fake });
    for (const [lang, expected, table] of [['Other', 'en', 'en'], ['', 'en', 'en'], ['de', 'de', 'de'],
                                           ['it', 'it', 'en']]) {
      fake.properties.set('lang', lang);
      assert.equal(page.getLanguage(), expected);
      assert.equal(page.getLangText(), page.Config_StubMultiLangs[table]);
    }
    fake.properties.set('lang', 'zh');
    assert.equal(page.getMultiText('otherInstallingText'), '');  // no per-key fallback
    assert.equal(page.getMultiText('noSuchKey'), '');
  });

  test('initializeDefaultLang: the OS language when supported, else the first supported one', () => {
    // getOSLang rows: 0 none, 1 en, 5 jp, 4 it (no texts), 12 zh.
    for (const [osLang, expected] of [[0, 'en'], [1, 'en'], [5, 'jp'], [12, 'zh'], [4, 'en']]) {
      const fake = new FakeExternal({ osLang });
      loadPages({ external: fake }).page.initializeDefaultLang();
      assert.equal(fake.properties.get('lang'), expected, `row ${osLang}`);
    }
  });

  test('error texts by result code', () => {
    const { page } = loadPages();
    assert.equal(page.getErrorText(3), 'There is not enough space on the disk.');
    assert.equal(page.getErrorText(12), 'All products have been installed.');
    assert.equal(page.getErrorText(14), 'There is a newer version of Quillmap already installed.');
    for (const code of [0, 5, 11, 99]) assert.equal(page.getErrorText(code), '');
  });

  test('thank-you addresses: the English site has no language folder, Chinese uses "cn"', () => {
    const fake = new FakeExternal();
    const { page } = loadPages({ external: fake });
    for (const [lang, expected] of [['en', 'https://www.brelloc.com/thank-you-installing-win/'],
                                    ['de', 'https://www.brelloc.com/de/thank-you-installing-win/'],
                                    ['zh', 'https://www.brelloc.com/cn/thank-you-installing-win/']]) {
      fake.properties.set('lang', lang);
      assert.equal(page.thankYouUrl(true), expected);
      assert.equal(page.thankYouUrl(false), expected);
    }
  });
});

describe('the six languages', () => {
  // The "en" keys in their order.
  const EN = [
    'selectlanguage', 'complete', 'ProductName', 'error', 'updateErrorText', 'unknowError', 'fileNotExist',
    'diskFull', 'failure', 'md5Error', 'volumeReadOnly', 'noNetwork', 'cancelled', 'running', 'haveInstalled',
    'Download', 'Install', 'information', 'osRequirements', 'restartInformation', 'requiredSpaceText',
    'availableSpaceText', 'pathInvalidText',
    'billboardTitle1', 'billboardTitle2', 'billboardTitle3', 'billboardTitle4',
    'billboardContentTitle1', 'billboardContentTitle2', 'billboardContentTitle3', 'billboardContentTitle4',
    'billboardContentText1', 'billboardContentText2', 'billboardContentText3', 'billboardContentText4',
    'FinishText', 'NextText', 'DownloadFolderText', 'BrowseText', 'BackText', 'DownloadOnlyText',
    'DownloadInstallText', 'DownloadingText', 'EstimatedTimeText', 'DestinationText', 'ExitText',
    'FinishButtonText', 'LaunchButtonText', 'DownloadingProgressTip', 'InstallingProgressTip', 'CancelText',
    'InstallText', 'InstallingText', 'InitTitle', 'InitText', 'checkUpdatesText', 'downloadUpdatesText', 'outOf',
    'Byte', 'KB', 'MB', 'GB', 'AgreementTip', 'AgreementCheckText', 'prerequisiteTip',
    'DownloadModuleSelectionTip', '64bit', '32bit', 'SkipDownloadText', 'PauseButtonText', 'StartButtonText',
    'InstallModuleSelectionTip', 'InstallLocation', 'LaunchBoxText', 'installedLabel', 'otherInstallingText',
    'privacyPolicy', 'installedText', 'verifyingText', 'installOptionTip', 'completeOption',
    'completeDescription', 'customOption', 'customDescription', 'cNotEnoughTextByCompleteMode',
    'uninstallOptionTip', 'modifyOption', 'modifyDescription', 'repairOption', 'repairDescription',
    'removeOption', 'removeDescription', 'repairReadyTip', 'removeReadyTip', 'repairText', 'removeText',
    'repairProcessTip', 'removeProcessTip', 'uninstallErrorText', 'repairErrorText', 'uninstallFinishText',
    'repairFinishText', 'removeContentText', 'removeContentDescription', 'packagePathTip',
    'confirmCloseMessageText', 'embargoCountryWarningTitle', 'embargoCountryWarningTip', 'LaunchQuillmap',
    'TYP_URL', 'DotNet', 'VS2015RedistX64', 'VS2015RedistX86', 'WebView2', 'WebView2x86', 'QuillmapWelcome',
    'QuillmapWelcome2', 'agreementDescriptionTitle', 'agreementDescription', 'agreementDescriptionEULA',
    'endUserLicenseAgreement', 'agreementDescriptionBULA', 'businessUserLicenseAgreement', 'agreementAcceptance',
    'agreementFaq', 'agreeButtonText', 'termsOfUse', 'EULA_Link', 'BULA_Link', 'analyticsDescriptionTitle',
    'analyticsDescription', 'analyticsHelpImproveDescription', 'analyticsCollectedDescription',
    'analyticsprivacyPolicy', 'doNotSendButtonText', 'AppRunningTitle', 'AppRunning', 'newerInstalled',
  ];
  // Texts the pages gained since: the close button's name, the end of a download-only run.
  const ADDED = ['CloseText', 'downloadFinishText'];
  const zhLacks = EN.slice(EN.indexOf('otherInstallingText'), EN.indexOf('confirmCloseMessageText') + 1);
  const expected = {
    en: [...EN, 'osBitRequirements', ...ADDED],
    fr: [...EN, 'France', 'osBitRequirements', ...ADDED],
    de: [...EN, 'Germany', 'osBitRequirements', ...ADDED],
    jp: [...EN, 'Japan', 'osBitRequirements', ...ADDED],
    es: [...EN, 'Spain', 'osBitRequirements', ...ADDED],
    zh: [...EN.filter((k) => !zhLacks.includes(k)), 'China', 'osBitRequirements', ...ADDED],
  };
  const { page } = loadPages();
  const langs = page.Config_StubMultiLangs;

  for (const [lang, keys] of Object.entries(expected)) {
    test(`"${lang}" has its keys in order, each with a text`, () => {
      assert.deepEqual(Object.keys(langs[lang]), keys);
      for (const key of keys) assert.ok(typeof langs[lang][key] === 'string' && langs[lang][key] !== '', key);
    });
  }

  test('every language names itself and keeps the placeholders the pages fill', () => {
    assert.deepEqual(Object.keys(langs).sort(), ['de', 'en', 'es', 'fr', 'jp', 'regions', 'zh']);
    assert.deepEqual(Object.keys(langs.regions).sort(), ['de', 'en', 'es', 'fr', 'jp', 'zh']);
    const placeholders = { complete: ['%d%'], osRequirements: ['%os%'], requiredSpaceText: ['$reqSpace'],
                           availableSpaceText: ['$avaSpace'], embargoCountryWarningTip: ['%product%', '%country%'],
                           downloadFinishText: ['%folder%'] };
    for (const lang of Object.keys(expected)) {
      for (const [key, marks] of Object.entries(placeholders)) {
        for (const mark of marks) assert.ok(langs[lang][key].includes(mark), `${lang}.${key} lacks ${mark}`);
      }
    }
    assert.equal(langs.en.complete.replace('%d%', '45'), '45% Complete');
  });

  test('installParams.LANG lists exactly the languages that have texts', () => {
    assert.deepEqual([...page.installParams.LANG].sort(), Object.keys(expected).sort());
  });
});

describe('reports', () => {
  test('install.completed payload by final status', () => {
    const cnx = 'install.completed=CNX|install.fail-reason=';
    const nok = 'install.completed=NOK|install.fail-reason=';
    const table = [
      [1, 'install.completed=OK'], [7, 'install.completed=Repair'], [3, `${cnx}UserCanceled`],
      [8, `${cnx}CanceledWelcome`], [9, `${cnx}CanceledPrereq`], [10, `${cnx}CanceledAgreement`],
      [11, `${cnx}CanceledAnalytics`], [12, `${cnx}CanceledDownload`], [13, `${cnx}CanceledDownloading`],
      ['13', `${cnx}CanceledDownloading`], [14, `${cnx}CanceledInstalling`], [15, `${cnx}CanceledQMRunning`],
      [16, `${cnx}CanceledEmbargo`], [17, `${nok}DotNetFailure`], [18, `${nok}WebView2Failure`],
      [19, `${nok}VSRedistFailure`], [20, `${nok}MSIFailure`], [21, `${nok}DownloadFailure`],
      [22, `${nok}NewerInstalled`], [23, `${nok}AlreadyInstalling`], [4, `${nok}EnviromentNotMeet`],
      [0, `${nok}UnknowError`], ['', `${nok}UnknowError`], [2, `${nok}UnknowError`], [5, `${nok}UnknowError`],
      [6, `${nok}UnknowError`],
    ];
    const { page } = loadPages();
    for (const [status, payload] of table) assert.equal(page.completedPayload(status), payload, `status ${status}`);
  });

  test('closing sends the payload of the recorded status, then closes the window', () => {
    const fake = new FakeExternal();
    const { page } = loadPages({ external: fake });
    page.notifyFinalStatus(page.Config_Status.CANCEL_DOWNLOADING);
    page.closeApp();
    assert.deepEqual(fake.statuses, [13]);
    assert.equal(fake.properties.get('Config_Status'), '13');
    assert.deepEqual(fake.events, [['install.completed', 'install.completed=CNX|install.fail-reason=CanceledDownloading']]);
    assert.equal(fake.closed, 1);
  });

  test('the window closes even when the report cannot be sent', () => {
    const fake = new FakeExternal();
    fake.on_trackingByAnalyticsSDK = () => { throw new Error('no such operation'); };
    const { page } = loadPages({ external: fake });
    assert.throws(() => page.closeApp());
    assert.equal(fake.closed, 1);
  });

  test('failure payload by result code', () => {
    const { page } = loadPages();
    const names = { 2: 'FileNotExist', 3: 'DiskFull', 4: 'Failure', 6: 'Md5Error', 7: 'VolumeReadOnly',
                    8: 'NoNetwork', 12: 'HaveInstalled', 13: 'OtherInstalling' };
    for (let code = 0; code <= 14; ++code) {
      assert.equal(page.errorPayload(code), `install.completed=NOK|install.fail-reason=${names[code] ?? 'UnknowError'}`);
    }
  });

  test('final status of a failed install by result and component', () => {
    const { page } = loadPages();
    const cases = [[12, 'ProductName', 1], [9, 'ProductName', 14], [14, 'ProductName', 22], [13, 'DotNet', 23],
                   [1, 'DotNet', 17], [1, 'WebView2', 18], [1, 'VS2015RedistX64', 19], [1, 'ProductName', 20],
                   [1, 'Other', 2], [4, 'ProductName', 2], [2, 'DotNet', 2]];
    for (const [result, name, status] of cases) assert.equal(page.installFailureStatus(result, name), status);
  });
});

describe('navigation', () => {
  function from(title, skip) {
    const fake = new FakeExternal();
    if (skip !== undefined) fake.properties.set('skip_prerequisite_page', skip);
    const { page } = loadPages({ title, external: fake });
    return { page, fake };
  }

  test('next and previous pages, with and without the prerequisite page', () => {
    const cases = [
      ['Welcome', 'true', 'nextPage', '../Agreement/page.html'],
      ['Welcome', 'false', 'nextPage', '../Prerequisite/page.html'],
      ['Agreement', 'true', 'previousPage', '../Welcome/page.html'],
      ['Agreement', '', 'previousPage', '../Prerequisite/page.html'],
      ['Downloading', '', 'nextPage', '../Installing/page.html'],
    ];
    for (const [title, skip, move, target] of cases) {
      const { page, fake } = from(title, skip);
      page.Navigator[move]();
      assert.equal(page.location.href, target, `${move} from ${title}`);
      assert.equal(fake.closed, 0);
    }
  });

  test('past either end of the sequence, or to a page outside it, the program ends', () => {
    for (const [title, move, arg] of [['Finish', 'nextPage'], ['Initialization', 'previousPage'],
                                      ['Welcome', 'goSpecifiedPage', 'UserOption'], ['Welcome', 'firstPage']]) {
      const { page, fake } = from(title);
      page.Navigator[move](arg);
      assert.equal(fake.closed, 1, `${move} from ${title}`);
    }
  });

  test('from the bootstrap, pages are below "pages/"', () => {
    const { page } = from('Load');
    page.Navigator.firstPage();
    assert.equal(page.location.href, 'pages/Initialization/page.html');
    page.Navigator.goSpecifiedPage('Installing');
    assert.equal(page.location.href, 'pages/Installing/page.html');
  });
});

describe('resume record', () => {
  test('what record() writes, resume() restores; finished components leave the list', () => {
    const fake = new FakeExternal();
    fake.properties.set('lang', 'de');
    fake.properties.set('downloadPath', '/home/u/Downloads');
    fake.properties.set('isDownloadOnly', 'false');
    fake.properties.set('startProgram', '/opt/Quillmap/Quillmap.exe');
    fake.properties.set('DotNet64', 'true');
    for (const name of ['WebView2', 'VS2015RedistX64']) fake.properties.set(`${name}64`, 'false');
    const { page } = loadPages({ external: fake });
    assert.equal(page.selectBitness(), 64);
    page.Jobs.setJobs(true, false, false);
    page.record();
    const key = `${BASE}\\ResumeRecord`;
    assert.equal(fake.registry.get(`${key}|Components`), 'DotNet64;ProductName64;');
    assert.equal(fake.registry.get(`${key}|OS`), '64');
    assert.equal(fake.registry.has(`${key}|DownloadUrl`), false);

    const after = new FakeExternal();
    after.registry = new Map(fake.registry);
    const resumed = loadPages({ external: after }).page;
    resumed.resume();
    for (const [name, value] of [['isDownload64', 'true'], ['lang', 'de'], ['downloadPath', '/home/u/Downloads'],
                                 ['startProgram', '/opt/Quillmap/Quillmap.exe'], ['DotNet64', 'true'],
                                 ['ProductName64', 'true']]) {
      assert.equal(after.properties.get(name), value, name);
    }
    resumed.updateComponents('DotNet64');
    assert.equal(after.registry.get(`${key}|Components`), 'ProductName64;');
    resumed.delRecord();
    assert.equal([...after.registry.keys()].some((k) => k.startsWith(`${key}|`)), false);
  });
});

describe('paths and manifests', () => {
  test('paths reach the native side with its own separator', () => {
    const { page } = loadPages();
    assert.equal(page.joinPath('/dl', 'Quillmap\\24\\64Bit\\Quillmap 24.msi'), '/dl/Quillmap/24/64Bit/Quillmap 24.msi');
    assert.equal(page.joinPath('/dl/', 'a\\b'), '/dl/a/b');
    assert.equal(page.getFilename('Quillmap\\24\\Quillmap 24.msi'), 'Quillmap 24.msi');
    assert.equal(page.getFilePath('/dl/Quillmap/x.msi'), '/dl/Quillmap');
  });

  test('free space of a folder, or of the nearest folder above it that exists', () => {
    const fake = new FakeExternal();
    fake.freeSpace = new Map([['/home/user', 5368709120], ['/', 7]]);
    fake.addFile('/home/user', -1);
    fake.addFile('/', -1);
    const { page } = loadPages({ external: fake });
    assert.equal(page.getAvailableSpace('/home/user'), 5368709120);
    assert.equal(page.getAvailableSpace('/home/user/Downloads/Quillmap'), 5368709120);
    assert.equal(page.getAvailableSpace('/nowhere/at/all'), 7);
    assert.equal(page.getAvailableSpace(''), 0);
  });

  test('a refreshed manifest is used only when it is one', () => {
    const { page } = loadPages();
    const garbage = ['<html>Not found</html>', 'var Components = 5;', '', 'var Components = [];',
                     'var Components = [{name: "A", type: 1, files: [{name: "a"}]}];', 'throw new Error("x")'];
    for (const text of garbage) assert.equal(page.isUsableManifest(page.evaluateManifest(text)), false, text);
    for (const file of ['config/installerlist.js', 'config/installerlist.dev.js']) {
      const components = page.evaluateManifest(readUi(file));
      assert.equal(page.isUsableManifest(components), true, file);
    }
  });

  test('the release manifest is the file DOWNLOAD_URL names', () => {
    const { page } = loadPages();
    assert.equal(page.manifestFileName(), 'installerlist.js');
    readUi(`config/${page.manifestFileName()}`);
  });

  test('the development manifest differs from the release one where it should', () => {
    const { page } = loadPages();
    const release = page.evaluateManifest(readUi('config/installerlist.js'));
    const dev = page.evaluateManifest(readUi('config/installerlist.dev.js'));
    assert.deepEqual(plain(dev.map((c) => c.name)), plain(release.map((c) => c.name)));
    assert.equal(dev[0].minValue, '394802');
    assert.equal(dev[1].files[0].param, '/install');
    assert.equal(dev[2].versionCheck.version, '14.0.24212.0');
    assert.equal(dev[3].files.length, release[3].files.length + 1);
    assert.ok(dev[3].files[0].param.startsWith('/qf ') && !dev[3].files[0].param.includes('REBOOT='));
  });
});
