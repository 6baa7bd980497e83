// A long operation through the real window under a descriptor limit of 256: thousands of page
// callbacks from a worker thread and calls from a page timer. The final callback must arrive and
// the host's descriptors must stay few (each call used to leave a connection open for good).
import { it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';

const HOST = process.env.LW_BRIDGE_HOST;
const PAGES = process.env.LW_E2E_PAGES;
const LIMIT = 256;
const BOUND = 64;  // the host needs about 30 descriptors

function descriptors(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return 0;  // gone
  }
}

it(`runs 3000 callbacks to the final one under ulimit -n ${LIMIT} with few descriptors`, async () => {
  assert.ok(HOST && PAGES, 'LW_BRIDGE_HOST and LW_E2E_PAGES must be set');
  const child = spawn('/bin/sh', ['-c', `ulimit -n ${LIMIT} && exec "$0" "$@"`, HOST,
                                  `--pages=${PAGES}`, '--start=long_operation.html'],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  let most = 0;
  let limits = '';
  const sampler = setInterval(() => {
    most = Math.max(most, descriptors(child.pid));
    if (!limits) {
      try { limits = fs.readFileSync(`/proc/${child.pid}/limits`, 'utf8'); } catch { /* not yet */ }
    }
  }, 100);
  const exited = await new Promise((resolve) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(null); }, 150000);
    child.on('exit', (code) => { clearTimeout(timer); resolve(code); });
  });
  clearInterval(sampler);
  assert.match(limits, new RegExp(`Max open files\\s+${LIMIT}\\s`));
  const final = output.match(/^FINAL (-?\d+) (\d+) (\d+) (\d+)$/m);
  assert.ok(final, `no final callback (host exit ${exited}):\n${output.slice(-2000)}`);
  assert.deepEqual(final.slice(1, 4).map(Number), [0, 3001, 3000]);
  assert.ok(Number(final[4]) > 0, 'the page timer never reached the native side');
  assert.ok(most <= BOUND, `the host held up to ${most} descriptors`);
  console.log(`most descriptors: ${most}; page polls during the operation: ${final[4]}`);
});
