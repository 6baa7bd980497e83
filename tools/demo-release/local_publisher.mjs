// A local publisher for the demo and the end-to-end journeys: a test CA made on the spot, the
// release made by `lw-publish release`, nginx with TLS on a loopback port serving it (its access
// log tells what was served, bytes and ranges), the installer-service test server (which also
// serves the product-analytics page), a stamped installer pointing at them, and fresh fake
// machines to run it on. Every process started here is ended by stop().
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const BUILD_NUMBER = '24_1_162';
export const FRAMEWORK_KEY = 'HKCU\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24';
export const PRODUCT_KEY = 'HKLM\\SOFTWARE\\Brelloc\\Quillmap\\24\\Installer';
export const EVENTS_PATH = '/static/ipm/product-analytics/events';
export const MANIFEST_PATH = '/Quillmap/24/installerlist.js';
export const INSTALLER_PATH = '/launchweave/Quillmap/24/QuillmapInstall';

// Names of the final status codes, for messages.
export const STATUS_NAMES = [
  'NOTSTART', 'COMPLETED', 'ERROR', 'CANCEL', 'ENVIRONMENT_NOT_MEET', 'DOWNLOADED', 'STUB_FAILED',
  'REPAIR', 'CANCEL_WELCOME', 'CANCEL_PREREQ', 'CANCEL_AGREEMENT', 'CANCEL_ANALYTICS',
  'CANCEL_DOWNLOAD', 'CANCEL_DOWNLOADING', 'CANCEL_INSTALLING', 'CANCEL_QMRUNNING', 'CANCEL_EMBARGO',
  'ERROR_DOTNET', 'ERROR_WEBVIEW2', 'ERROR_VSREDIST', 'ERROR_PRODUCT', 'ERROR_DOWNLOAD',
  'ERROR_NEWERINSTALLED', 'ERROR_ALREADYINSTALLING'];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

export async function waitUntil(what, test, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The test CA and a certificate for 127.0.0.1 (what the installer trusts through SSL_CERT_FILE).
export function makeCa(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const file = (name) => path.join(folder, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2',
          '-subj', '/CN=launchweave demo CA', '-addext', 'basicConstraints=critical,CA:TRUE',
          '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-new', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' +
                   'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
          '-CAcreateserial', '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext'));
  return { ca: file('ca.pem'), cert: file('server.pem'), key: file('server.key') };
}

// One access-log line of nginx: status, body bytes sent, the Range header, path and query.
function parseAccessLine(line) {
  const [status, bytes, range, ...rest] = line.split('\t');
  const uri = rest.join('\t');
  const query = uri.indexOf('?');
  return { status: Number(status), bytes: Number(bytes), range: range === '-' ? '' : range,
           path: decodeURIComponent(query < 0 ? uri : uri.slice(0, query)),
           query: query < 0 ? '' : uri.slice(query + 1) };
}

export class LocalPublisher {
  // tools: {lwPublish, lwreg, installer, packages, template, serviceServer}; folder: a scratch
  // folder that holds everything (kept after stop for a person to look at, or removed by the caller).
  constructor(tools, folder) {
    this.tools = tools;
    this.folder = folder;
    this.children = [];
    this.hostRoot = path.join(folder, 'host');
    fs.mkdirSync(this.hostRoot, { recursive: true });
  }

  // The CA, nginx on a free port (the release is published before it is served), the service
  // test server. options: {country, embargoed, slowPaths: {pathRegex: 'rate'}}.
  async start(options = {}) {
    this.tls = makeCa(path.join(this.folder, 'ca'));
    this.port = await freePort();
    this.base = `https://127.0.0.1:${this.port}`;
    this.publishRelease({ packages: options.packages });
    await this.startNginx(options);
    await this.startService(options);
    return this;
  }

  // The publisher's signing key pair (lw-publish keygen), made once and kept offline in the
  // publisher's folder: the release, the newest installer and every stamped installer use it.
  keys() {
    const folder = path.join(this.folder, 'keys');
    const keys = { private: path.join(folder, 'publisher.key'), public: path.join(folder, 'publisher.pub') };
    if (!fs.existsSync(keys.private)) {
      fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
      execFileSync(this.tools.lwPublish, ['keygen', keys.private, keys.public], { stdio: 'ignore' });
    }
    return keys;
  }

  publishRelease({ packages = this.tools.packages ?? undefined, buildNumber = BUILD_NUMBER } = {}) {
    packages = packages ?? this.tools.packages;
    return execFileSync(this.tools.lwPublish, [
      'release', '--build-number', buildNumber, '--base-url', this.base,
      '--manifest-url', this.base + MANIFEST_PATH, '--signing-key', this.keys().private,
      packages, this.tools.template, this.hostRoot,
    ], { encoding: 'utf8' });
  }

  // Where a file of the release is on the host, by its URL path.
  hostFile(urlPath) {
    return path.join(this.hostRoot, decodeURIComponent(urlPath));
  }

  url(relative) {
    return this.base + relative;
  }

  async startNginx({ slowPaths = {} } = {}) {
    const conf = path.join(this.folder, 'nginx');
    fs.mkdirSync(conf, { recursive: true });
    this.accessLog = path.join(conf, 'access.log');
    const slow = Object.entries(slowPaths).map(([pattern, rate]) =>
      `    location ~ ${pattern} { limit_rate ${rate}; }\n`).join('');
    // Worker processes of a root master run as nobody unless told otherwise; the files are ours.
    const user = process.getuid() === 0 ? 'user root root;\n' : '';
    fs.writeFileSync(path.join(conf, 'nginx.conf'), `${user}daemon off;
worker_processes 1;
pid ${conf}/nginx.pid;
error_log ${conf}/error.log warn;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format publisher '$status\\t$body_bytes_sent\\t$http_range\\t$request_uri';
  access_log ${this.accessLog} publisher flush=100ms buffer=4k;
  client_body_temp_path ${conf}/body; proxy_temp_path ${conf}/proxy;
  fastcgi_temp_path ${conf}/fastcgi; uwsgi_temp_path ${conf}/uwsgi; scgi_temp_path ${conf}/scgi;
  server {
    listen 127.0.0.1:${this.port} ssl;
    ssl_certificate ${this.tls.cert};
    ssl_certificate_key ${this.tls.key};
    root ${this.hostRoot};
${slow}  }
}
`);
    const child = spawn('nginx', ['-e', path.join(conf, 'error.log'), '-c', path.join(conf, 'nginx.conf')],
                        { stdio: ['ignore', 'ignore', 'inherit'] });
    this.children.push(child);
    await waitUntil('nginx to listen', () => new Promise((resolve) => {
      const socket = net.connect(this.port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    }), 15000);
  }

  // What nginx served so far.
  served() {
    if (!fs.existsSync(this.accessLog)) return [];
    return fs.readFileSync(this.accessLog, 'utf8').split('\n').filter(Boolean).map(parseAccessLine);
  }

  async startService({ country = 'US', embargoed = '' } = {}) {
    this.record = path.join(this.folder, 'service-requests.jsonl');
    const child = spawn('python3', [this.tools.serviceServer, '--port', '0', '--cert', this.tls.cert,
                                    '--key', this.tls.key, '--record', this.record, '--country', country,
                                    '--embargoed', embargoed],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
    this.children.push(child);
    const line = await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).once('line', resolve);
      child.once('exit', () => reject(new Error('the service test server ended')));
    });
    this.serviceUrl = `https://127.0.0.1:${Number(line)}`;
  }

  requests() {
    if (!fs.existsSync(this.record)) return [];
    return fs.readFileSync(this.record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  // The product-analytics events that reached the server, as {name, data} with data the event's
  // properties ("install.completed" -> "OK").
  events() {
    return this.requests().filter((r) => r.path === EVENTS_PATH).map((r) => {
      const name = /"eventName":"([^"]*)"/.exec(r.body)?.[1] ?? '';
      const data = {};
      const start = r.body.indexOf('"eventData": {');
      if (start >= 0) {
        for (const m of r.body.slice(start).matchAll(/"([^"]+)":"([^"]*)"/g)) data[m[1]] = m[2];
      }
      return { name, data, body: r.body };
    });
  }

  // The "install.completed" payload as the pages wrote it ("install.completed=OK|...").
  completedPayloads() {
    return this.events().filter((e) => e.name === 'install.completed').map((e) => {
      const parts = [`install.completed=${e.data['install.completed']}`];
      if (e.data['install.fail-reason'] !== undefined) parts.push(`install.fail-reason=${e.data['install.fail-reason']}`);
      return parts.join('|');
    });
  }

  // A copy of the installer stamped for this publisher. extra: more lw-publish stub arguments.
  stampInstaller(out, { selfUpdate = false, extra = [] } = {}) {
    execFileSync(this.tools.lwPublish, [
      'stub', '--download-url', this.url(MANIFEST_PATH),
      '--update-stub-url', this.url(INSTALLER_PATH),
      '--typ-url', this.url('/thank-you-installing-win/'),
      '--channel', 'retail', selfUpdate ? '--self-update' : '--no-self-update',
      '--public-key', this.keys().public, ...extra, this.tools.installer, out,
    ], { stdio: ['ignore', 'ignore', 'inherit'] });
    return out;
  }

  // Serves installer as the newest installer (with its .meta, which the update check reads, and
  // the signature of both).
  publishInstaller(installer) {
    const target = path.join(this.hostRoot, INSTALLER_PATH);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(installer, target);
    execFileSync(this.tools.lwPublish, ['meta', '--signing-key', this.keys().private,
                                        '--url', this.url(INSTALLER_PATH), target], { stdio: 'ignore' });
  }

  async stop() {
    for (const child of this.children) {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await Promise.race([ended, sleep(3000)]);
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
    }
    this.children = [];
  }
}

// A fresh fake machine: the state root, its temporary folder, a folder of programs that stand in
// for the user's desktop (the browser records what it is asked to open; lw-msiexec answers for
// msiexec), and the environment to run the installer with.
export function freshMachine(folder, publisher, { lwMsiexecDir, env = {} } = {}) {
  const root = path.join(folder, 'root');
  const tmp = path.join(folder, 'tmp');
  const bin = path.join(folder, 'bin');
  for (const dir of [root, tmp, bin]) fs.mkdirSync(dir, { recursive: true });
  const opened = path.join(folder, 'browser-opened.txt');
  const reboots = path.join(folder, 'reboots.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\necho "$1" >> "$LW_BROWSER_OPENED"\n', { mode: 0o755 });
  fs.writeFileSync(path.join(bin, 'reboot-machine'), '#!/bin/sh\necho reboot >> "$LW_REBOOTS"\n', { mode: 0o755 });
  const machineEnv = {
    ...process.env,
    LAUNCHWEAVE_ROOT: root,
    TMPDIR: tmp,
    HOME: path.join(folder, 'home'),
    XDG_DESKTOP_DIR: path.join(folder, 'home', 'Desktop'),
    SSL_CERT_FILE: publisher.tls.ca,
    LAUNCHWEAVE_SERVICE_URL: publisher.serviceUrl,
    LAUNCHWEAVE_REBOOT_COMMAND: path.join(bin, 'reboot-machine'),
    LW_BROWSER_OPENED: opened,
    LW_REBOOTS: reboots,
    GSETTINGS_BACKEND: 'memory',
    PATH: [bin, lwMsiexecDir, process.env.PATH].filter(Boolean).join(':'),
    ...env,
  };
  fs.mkdirSync(machineEnv.XDG_DESKTOP_DIR, { recursive: true });
  return {
    folder, root, tmp, bin, env: machineEnv,
    browserOpened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    reboots: () => (fs.existsSync(reboots) ? fs.readFileSync(reboots, 'utf8').split('\n').filter(Boolean).length : 0),
  };
}

// The processes of the installer (and its copies) running for this machine.
export function installerPids(machine) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${entry}/exe`);
      // The launcher and its copy, and the window program the copy becomes.
      if (!/^(QuillmapInstall|quillmap_install_window)/.test(path.basename(exe))) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`LAUNCHWEAVE_ROOT=${machine.root}`)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// Reads one registry value of a machine through lwreg; null when it is not there.
export function readHive(lwreg, machine, key, value, view = '') {
  try {
    const out = execFileSync(lwreg, ['query', key, '/v', value, ...(view ? [view] : [])],
                             { env: machine.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    const line = out.split('\n').find((l) => l.trim().startsWith(`${value} `) || l.trim().startsWith(`${value}\t`));
    if (!line) return null;
    const fields = line.trim().split(/\s{4}|\t/).filter((f) => f !== '');
    const data = fields.slice(2).join('    ');
    return fields[1] === 'REG_DWORD' ? String(Number(data)) : data;
  } catch {
    return null;
  }
}

// Every file below folder, as paths relative to it.
export function listFiles(folder) {
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.relative(folder, path.join(e.parentPath ?? e.path, e.name)))
    .sort();
}

// The final status the installer stored on the machine, as a number (null when none).
export function finalStatus(lwreg, machine) {
  const text = readHive(lwreg, machine, FRAMEWORK_KEY, 'status', '/reg:32') ?? readHive(lwreg, machine, FRAMEWORK_KEY, 'status');
  return text === null ? null : Number(text);
}

export function scratchFolder(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}
