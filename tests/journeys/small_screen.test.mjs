// A small screen (a 1024x600 netbook or a small virtual machine, under Xvfb at that size): the
// window is scaled down, and every page still shows whole, with its main and close buttons under
// the pointer where a person sees them; a first install clicked through that way completes.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { click } from '../../tools/demo-release/window_driver.mjs';
import {
  PAGE_REACH, Status, artifacts, closingEvent, finish, newMachine, outcome, runInWindow, startPublisher,
} from './journey.mjs';

let publisher;

before(async () => {
  // Slow enough for Initialization and Downloading to be looked at.
  publisher = await startPublisher('small-screen', { slowPaths: { '\\.js$': '2k', '\\.(exe|msi)$': '1m' } });
});

after(async () => {
  await finish(publisher);
});

describe('a 1024x600 screen', () => {
  it('every page of a first install is whole and its buttons are where they show; the install completes', async () => {
    const machine = newMachine(publisher);
    const mark = publisher.events().length;
    const seen = {};
    const look = async (driver) => {
      const state = await driver.execute(PAGE_REACH);
      seen[state.title] = state;
    };
    const lookAndClick = (selector) => async (driver) => {
      await look(driver);
      await click(driver, selector);  // WebDriver clicks at the element's centre, as a pointer would
    };
    const pages = await runInWindow(publisher, machine, {
      shots: artifacts('small-screen'),
      answers: {
        Initialization: look, Welcome: lookAndClick('#next'), Agreement: lookAndClick('#agree'),
        Analytics: lookAndClick('#agree'), Downloading: look,
      },
    });
    await closingEvent(publisher, mark);
    assert.deepEqual(pages, ['Initialization', 'Welcome', 'Agreement', 'Analytics', 'Downloading', 'Installing']);
    // The screen asks for the 0.8 scale: the window is 524x410.
    assert.deepEqual(seen.Welcome.window, [524, 410]);
    for (const title of ['Initialization', 'Welcome', 'Agreement', 'Analytics', 'Downloading']) {
      const state = seen[title];
      assert.ok(state, `${title} was looked at`);
      assert.ok(state.frameInWindow, `${title}: the whole page is in the window`);
      assert.deepEqual([state.close.inWindow, state.close.reachable], [true, true], `${title} close: ${JSON.stringify(state.close)}`);
      if (!['Initialization', 'Downloading'].includes(title)) {
        assert.deepEqual([state.primary.inWindow, state.primary.reachable], [true, true],
                         `${title} main button: ${JSON.stringify(state.primary)}`);
      }
    }
    const result = outcome(publisher, machine, mark);
    assert.equal(result.status, Status.COMPLETED);
    assert.deepEqual(result.payloads, ['install.completed=OK']);
  });
});
