// Journeys of a release signed by its publisher (lw-publish keygen, release --signing-key,
// stub --public-key), against a download host an attacker has written to: what the host serves
// without the publisher's signature is refused before anything of it is evaluated or run, and
// the run ends on the Error page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { USER_ANSWERS } from '../../tools/demo-release/window_driver.mjs';
import {
  Status, artifacts, finish, newMachine, outcome, runInWindow, startPublisher, tools,
} from './journey.mjs';

// The first file the Downloading page fetches on a fresh machine: the .NET stand-in.
const FIRST_PACKAGE = '/Redists/DotNet4.8/ndp48-Web.exe';

let publisher;

before(async () => {
  publisher = await startPublisher('signed');
});

after(async () => {
  await finish(publisher);
});

function installerLog(machine) {
  const folder = path.join(machine.tmp, 'Quillmap_log');
  const name = fs.readdirSync(folder).find((f) => f.startsWith('installer_log_'));
  return fs.readFileSync(path.join(folder, name), 'utf8');
}

// Runs the installer through its pages and closes the page it ends on; returns the pages seen,
// whether the last was the Error page (whose title is "Finish" too) and the message it showed.
async function runToErrorPage(machine, name) {
  let message = '';
  let errorPage = false;
  const pages = await runInWindow(publisher, machine, {
    shots: artifacts(name),
    answers: {
      ...USER_ANSWERS,
      Finish: async (driver) => {
        errorPage = /\/pages\/Error\//.test(await driver.execute('return location.href;'));
        const shown = await driver.execute(
          "var m = document.getElementById('message'); return m ? m.textContent : '';");
        message = shown;
        await USER_ANSWERS.Finish(driver);
      },
    },
  });
  return { pages, errorPage, message };
}

describe('a signed release on a tampered host', () => {
  it('a package and its .meta replaced together are refused: Error page, nothing run', async () => {
    const file = publisher.hostFile(FIRST_PACKAGE);
    const original = fs.readFileSync(file);
    const marker = path.join(publisher.folder, 'tampered-package-ran');
    try {
      // What an attacker who controls the host can make: a program and a block list that match.
      fs.writeFileSync(file, `#!/bin/sh\ntouch '${marker}'\nexit 0\n`, { mode: 0o755 });
      execFileSync(tools.lwPublish, ['meta', file], { stdio: 'ignore' });
      const machine = newMachine(publisher);
      const { pages, errorPage, message } = await runToErrorPage(machine, 'signed-tampered-package');

      assert.ok(pages.includes('Analytics') && errorPage, pages.join(', '));
      assert.equal(message, 'File download integrity check failed.');
      assert.ok(!fs.existsSync(marker), 'the tampered package ran');
      const result = outcome(publisher, machine);
      assert.notEqual(result.status, Status.COMPLETED);
      assert.deepEqual(result.programFiles, []);
      assert.ok(!publisher.served().some((r) => r.path === FIRST_PACKAGE),
                'not a byte of the package is fetched once its .meta fails the signature');
      assert.match(installerLog(machine),
                   new RegExp(`Release signature check failed for ${publisher.url(FIRST_PACKAGE)}\\.meta \\(.*\\): ` +
                              'the block list does not match its signature'));
    } finally {
      fs.writeFileSync(file, original);
      execFileSync(tools.lwPublish, ['meta', file], { stdio: 'ignore' });
    }
  });

  it('an altered manifest is refused before the pages evaluate it: Error page', async () => {
    const file = publisher.hostFile('/Quillmap/24/installerlist.js');
    const original = fs.readFileSync(file, 'utf8');
    try {
      // The same manifest sending the first package elsewhere.
      fs.writeFileSync(file, original.replace('/Redists/DotNet4.8/ndp48-Web.exe', '/evil/ndp48-Web.exe'));
      const machine = newMachine(publisher);
      const { pages, errorPage, message } = await runToErrorPage(machine, 'signed-tampered-manifest');

      assert.ok(errorPage && !pages.includes('Welcome'), pages.join(', '));
      assert.equal(message, 'File download integrity check failed.');
      assert.deepEqual(outcome(publisher, machine).programFiles, []);
      assert.ok(!publisher.served().some((r) => r.path.startsWith('/evil/')));
      assert.match(installerLog(machine), /Release signature check failed for .*installerlist\.js .*: signed \d+ bytes/);
    } finally {
      fs.writeFileSync(file, original);
    }
  });
});
