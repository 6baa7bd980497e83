// User journeys that end before anything is installed: closing each page that has a close
// button, an embargoed region, and a Windows release below the minimum.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  Status, afterAnalyticsLoaded, answerMessageBox, artifacts, closingEvent, finish, newMachine, outcome, runInWindow, runPlain,
  startPublisher,
} from './journey.mjs';

let publisher;
let embargoed;

before(async () => {
  // A slow manifest keeps Initialization on screen; slow packages keep Downloading.
  publisher = await startPublisher('cancel', { slowPaths: { '\\.js$': '1k', '\\.(exe|msi)$': '64k' } });
  embargoed = await startPublisher('embargo', { country: 'CU', embargoed: 'CU,KP' });
});

after(async () => {
  await finish(publisher);
  await finish(embargoed);
});

// Before the first tracked event (Initialization) the product-analytics page loads only for the
// closing event itself, so there the click comes at once; later pages wait for it, as a user would.
const closeOn = (machine, page) => ({
  Welcome: '#next', Agreement: '#agree', Analytics: '#agree',
  [page]: page === 'Initialization' ? '#close' : afterAnalyticsLoaded(machine, '#close'),
});

describe('closing a page', () => {
  const cases = [
    ['Initialization', Status.CANCEL, 'UserCanceled'],
    ['Agreement', Status.CANCEL_AGREEMENT, 'CanceledAgreement'],
    ['Analytics', Status.CANCEL_ANALYTICS, 'CanceledAnalytics'],
    ['Downloading', Status.CANCEL_DOWNLOADING, 'CanceledDownloading'],
  ];
  // Closing the Welcome page is the language journey's end (install.test.mjs).
  for (const [page, status, reason] of cases) {
    it(`on ${page} records its cancel status and payload`, async () => {
      const machine = newMachine(publisher);
      const mark = publisher.events().length;
      const pages = await runInWindow(publisher, machine, { answers: closeOn(machine, page) });
      await closingEvent(publisher, mark);
      assert.equal(pages.at(-1), page);
      const result = outcome(publisher, machine, mark);
      assert.equal(result.status, status);
      assert.deepEqual(result.payloads, [`install.completed=CNX|install.fail-reason=${reason}`]);
      assert.equal(result.mainDir, null);
      assert.deepEqual(result.productStarts, []);
    });
  }
});

describe('a run that cannot start', () => {
  it('in an embargoed region shows the warning and ends with CANCEL_EMBARGO', async () => {
    const machine = newMachine(embargoed);
    const mark = embargoed.events().length;
    let tip = '';
    const pages = await runInWindow(embargoed, machine, {
      shots: artifacts('embargo'),
      answers: {
        EmbargoedWarning: async (driver) => {
          tip = await driver.execute("return document.getElementById('tip').textContent;");
          // Nothing was tracked before this page, so the product-analytics page first loads for
          // the closing event itself: the click comes at once.
          await driver.execute("document.getElementById('cancel').click();");
        },
      },
    });
    await closingEvent(embargoed, mark);
    assert.deepEqual(pages, ['EmbargoedWarning']);
    assert.match(tip, /cannot be downloaded and used in Cuba\./, 'the country by its name');
    const result = outcome(embargoed, machine, mark);
    assert.equal(result.status, Status.CANCEL_EMBARGO);
    assert.deepEqual(result.payloads, ['install.completed=CNX|install.fail-reason=CanceledEmbargo']);
    assert.ok(!embargoed.served().some((r) => r.path.includes('installerlist')), 'no manifest fetched');
  });

  it('on a Windows release below the minimum tells the user and ends with ENVIRONMENT_NOT_MEET', async () => {
    const machine = newMachine(publisher, { LAUNCHWEAVE_WINDOWS_VERSION: '6.0' });
    const mark = publisher.events().length;
    const run = runPlain(machine, [], { installer: machine.installer });
    await answerMessageBox(machine, 'Error');
    assert.equal(await run, 0);
    await closingEvent(publisher, mark);
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.ENVIRONMENT_NOT_MEET);
    assert.deepEqual(result.payloads, ['install.completed=NOK|install.fail-reason=EnviromentNotMeet']);
    assert.equal(result.mainDir, null);
  });
});
