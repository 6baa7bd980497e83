// The installer's real window without a person: Xvfb for a display and WebKitWebDriver to click
// through the pages as a user would, with a screenshot of every page it reaches.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Driver } from '../../tests/e2e/webdriver.mjs';
import { installerPids, sleep, waitUntil } from './local_publisher.mjs';

// Starts Xvfb on a free display; resolves to {name, child}.
export function startHeadlessDisplay() {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                        { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ name: `:${text.trim()}`, child });
    });
    child.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

// True when the error says the window or its session has gone (the installer ended).
export function windowGone(error) {
  return /no such window|invalid session|session deleted|not found|ECONNREFUSED|fetch failed|disconnected/i
    .test(String(error?.message ?? error));
}

// Waits two animation frames, so that a screenshot shows what was painted.
export async function painted(driver) {
  await driver.executeAsync('const done = arguments[arguments.length - 1]; ' +
                            'requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}

export async function screenshot(driver, file) {
  const png = Buffer.from(await driver.sessionRequest('GET', '/screenshot'), 'base64');
  fs.writeFileSync(file, png);
}

export async function click(driver, selector) {
  const element = await driver.sessionRequest('POST', '/element', { using: 'css selector', value: selector });
  await driver.sessionRequest('POST', `/element/${Object.values(element)[0]}/click`, {});
}

// What a user answers on each page of a first install; pages not listed move on by themselves.
// The Error page carries the title "Finish" too, with an Exit button.
export const USER_ANSWERS = {
  Welcome: '#next', Agreement: '#agree', Analytics: '#agree',
  Finish: (driver) => driver.execute("(document.getElementById('finish') || document.getElementById('exit')).click();"),
};

// Drives a session whose window shows the installer's pages: on each new page, waits until it
// is drawn, saves "<n>-<title>.png" in shots (when given), then answers it with answers[title]
// (a selector to click, or a function(driver, title) that acts). Ends when the window is gone
// or stop(title) says so; returns the titles seen in order.
export async function followPages(driver, { shots, answers = USER_ANSWERS, stop = () => false,
                                            timeoutMs = 300000, say = () => {} }) {
  const seen = [];
  let last = null;
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    let state;
    try {
      state = await driver.execute('return [document.title, document.readyState, location.href];');
    } catch (e) {
      if (windowGone(e)) return seen;
      await sleep(100);
      continue;
    }
    const [title, ready, href] = state;
    const key = `${title}|${href}`;
    if (ready !== 'complete' || key === last || !/\/pages\//.test(href)) {
      await sleep(50);
      continue;
    }
    try {
      // The page's own start-up (texts, scale, timers); pages that move on by themselves are
      // taken as soon as they are drawn.
      if (answers[title]) await sleep(700);
      await painted(driver);
      const now = await driver.execute('return [document.title, location.href];');
      if (`${now[0]}|${now[1]}` !== key) continue;  // it moved on meanwhile
      last = key;
      seen.push(title);
      if (shots) await screenshot(driver, path.join(shots, `${String(seen.length).padStart(2, '0')}-${title}.png`));
      say(`  page: ${title}`);
      if (stop(title)) return seen;
      const answer = answers[title];
      if (typeof answer === 'string') await click(driver, answer);
      else if (typeof answer === 'function') await answer(driver, title);
    } catch (e) {
      if (windowGone(e)) return seen;
      // the page changed under us: look again
    }
  }
  throw new Error(`the pages did not end within ${timeoutMs / 1000} s; seen: ${seen.join(', ')}`);
}

// Starts the installer under WebKitWebDriver with env and clicks through a first install.
export async function clickThrough({ installer, env, machine, shots, started, say, args = [] }) {
  const driver = await Driver.start(process.env.LW_WEBDRIVER || 'WebKitWebDriver', env);
  started.push(driver.child);
  try {
    await driver.newSession({
      browserName: 'QuillmapInstall',
      'webkitgtk:browserOptions': { binary: installer, args: ['--automation', ...args] },
    });
    await driver.sessionRequest('POST', '/timeouts', { script: 60000 });
    const pages = await followPages(driver, { shots, say });
    await waitUntil('the installer to end', () => installerPids(machine).length === 0, 60000);
    return pages;
  } finally {
    await driver.quit();
  }
}
