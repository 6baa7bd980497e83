// The journey of a machine without a network: run in a network namespace of its own, where only
// the loopback interface exists (the local publisher and services are still reachable there, so
// that "nothing was sent" means something).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  Status, answerMessageBox, finish, newMachine, outcome, runPlain, sleep, startPublisher,
} from './journey.mjs';

let publisher;

before(async () => {
  publisher = await startPublisher('offline');
});

after(async () => {
  await finish(publisher);
});

function installerLog(machine) {
  const folder = path.join(machine.tmp, 'Quillmap_log');
  const name = fs.readdirSync(folder).find((f) => f.startsWith('installer_log_'));
  return fs.readFileSync(path.join(folder, name), 'utf8');
}

describe('no network', () => {
  it('tells the user, reports only NOTSTART, and the pages send no event', async () => {
    const machine = newMachine(publisher);
    const run = runPlain(machine, [], { installer: machine.installer });
    await answerMessageBox(machine, 'Error');
    assert.equal(await run, 0);
    await sleep(2000);  // an event would have arrived by now
    const log = installerLog(machine);
    assert.match(log, /EMIsInternetConnected: disconnected/);
    assert.match(log, /ZSMessageBox: No internet connection detected\. Please check your connection and try again\. Error/);
    assert.deepEqual([...log.matchAll(/EMSetInstallStatus: (\d+)/g)].map((m) => Number(m[1])), [Status.NOTSTART]);
    // The pages send nothing; what arrives is the product layer's own closing event for a run
    // that ended without the pages' one.
    assert.doesNotMatch(log, /EMTrackingByAnalyticsSDK/);
    const result = outcome(publisher, machine);
    assert.deepEqual(result.payloads, ['install.completed=CNX|install.fail-reason=UserCanceled']);
    assert.deepEqual(publisher.events().map((e) => e.name), ['install.completed']);
    // The shutdown reports a run that stayed at NOTSTART as CANCEL.
    assert.equal(result.status, Status.CANCEL);
    assert.ok(!publisher.served().some((r) => r.path.includes('installerlist')), 'no manifest fetched');
  });
});
