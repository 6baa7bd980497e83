// A small W3C WebDriver client over fetch, enough for the suites here, and the start of
// WebKitWebDriver on a free loopback port.
import { spawn } from 'node:child_process';
import net from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Driver {
  // env: the environment of the driver, which the program it starts inherits.
  static async start(binary, env = process.env) {
    const port = await freePort();
    const child = spawn(binary, [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    for (let i = 0; i < 300; ++i) {
      try {
        const status = await driver.request('GET', '/status');
        if (status.ready) return driver;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    child.kill();
    throw new Error('WebKitWebDriver did not start');
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
    this.session = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message}`);
      error.webdriver = json.value;
      throw error;
    }
    return json.value;
  }

  async newSession(capabilities) {
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    this.session = value.sessionId;
    return value;
  }

  sessionRequest(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body);
  }

  execute(script, ...args) {
    return this.sessionRequest('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, ...args) {
    return this.sessionRequest('POST', '/execute/async', { script, args });
  }

  async waitFor(script, timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        const value = await this.execute(script);
        if (value) return value;
      } catch {
        // the page may be between documents
      }
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await sleep(100);
    }
  }

  // Ends the session (the browser may already be gone) and the driver.
  async quit() {
    try {
      if (this.session) await this.request('DELETE', `/session/${this.session}`);
    } catch {
      // nothing left to end
    } finally {
      this.child.kill();
    }
  }
}
