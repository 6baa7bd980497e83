// A stand-in for window.external in node: properties, a registry, files and the calls the pages
// make, with the native side's argument rules (exact count, exact types), so a page that passes
// a number where text is expected fails here as it would in the installer.

const LANGUAGE_ROWS = ['other', 'en', 'fr', 'de', 'it', 'jp', 'es', 'pt', 'nl', 'ko', 'ru', 'cs', 'zh', 'tw'];

// Script-order argument types: s text, i 32-bit integer, b flag, f function.
const SIGNATURES = {
  getProperty: 's', setProperty: 'ss', getResourceLocation: '', getDataFromReg: 'ss',
  setDataToReg: 'sssb', deleteRegKey: 'sb', searchRegKey: 'bsss', getSourceID: 's',
  getOSLang: '', getParsedInstallLanguage: 's', getLanguageByID: 'i', setLang: 'i',
  isFileExists: 's', getFileSize: 's', createDirectory: 's', initDownloadSize: 'ssb',
  getFileVersion: 'ss', getFileVersionEx: 'ss', getSystemFolder: '', getSystemFolderEx: '',
  getOfficeVersion: 'b', setTrackingProperty: 'is', trackingByAnalyticsSDK: 'ss',
  trackUserActivity: 's', setInstallStatus: 'i', closeWindow: '', getBaseRegKey: '',
  runAfterReboot: 's', undoRunAfterReboot: '', messageBox: 'ss', openPage: 's', hideWindow: '',
  setWindowSize: 'ii', checkOS: 'ss', getDiskAvailableSpace: 's', renameFile: 'ss',
  setChannel: 's', isSilentLaunchStub: '', isSkipSelfUpdate: '',
  install: 'ssif', download: 'sssbbf', updateInstallerList: 'ssbbf', isRunning: 'sss',
  startProgram: 'ss', restartSystem: 'ss', terminateWindow: '', getLastInstallError: '',
  getResumeMode: '', getCurrentPath: '', getDesktopPath: '', getTempPath: 's', showWindow: '',
  dragWindow: '', setUninstallRegistryFromStub: 'sb', isUninstallModeLaunch: '',
  isNeedSelfUpdate: 's', selfUpdate: 'sf',
};

function typeOk(kind, value) {
  switch (kind) {
    case 's': return typeof value === 'string';
    case 'i': return Number.isInteger(value) && value >= -2147483648 && value <= 2147483647;
    case 'b': return typeof value === 'boolean';
    case 'f': return typeof value === 'function';
    default: return false;
  }
}

export class FakeExternal {
  constructor({ osLang = 1, osbits = '64', office32 = false, office64 = false } = {}) {
    this.properties = new Map([['osbits', osbits]]);
    this.registry = new Map();  // "key|value" -> data
    this.files = new Map();  // path -> size (folders: -1)
    this.versions = new Map();  // path -> version text
    this.serverSizes = new Map();  // url -> size
    this.osLang = osLang;
    this.office32 = office32;
    this.office64 = office64;
    this.calls = [];
    this.tracking = new Map();
    this.events = [];
    this.activities = [];
    this.statuses = [];
    this.closed = 0;
    this.silent = false;
    this.resumeMode = 0;
    this.lastInstallError = 0;
    this.running = false;  // isRunning's answer: the product runs and the user gave up
    this.pending = [];  // long operations waiting for the test to call them back
  }

  // The oldest pending long operation of that name; the test calls its callback.
  take(name) {
    const at = this.pending.findIndex((p) => p.name === name);
    if (at < 0) throw new Error(`no pending ${name}`);
    return this.pending.splice(at, 1)[0];
  }

  called(name) {
    return this.calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  }

  // The page-facing object: every member checks its arguments before the body runs.
  get external() {
    return new Proxy(this, {
      get: (target, name) => {
        if (typeof name !== 'string' || !(name in SIGNATURES)) {
          throw new Error(`unknown operation ${String(name)}`);
        }
        return (...args) => {
          const signature = SIGNATURES[name];
          if (args.length !== signature.length) throw new Error(`${name}: bad parameter count`);
          signature.split('').forEach((kind, i) => {
            if (!typeOk(kind, args[i])) throw new Error(`${name}: type mismatch at ${i}`);
          });
          target.calls.push([name, ...args]);
          return target[`on_${name}`](...args);
        };
      },
    });
  }

  setRegistry(key, value, data) {
    this.registry.set(`${key}|${value}`, data);
  }

  addFile(path, size) {
    this.files.set(path, size);
  }

  on_getProperty(name) { return this.properties.get(name) ?? ''; }
  on_setProperty(name, value) { this.properties.set(name, value); }
  on_getResourceLocation() { return '/tmp/bundle/'; }
  on_getDataFromReg(key, value) { return this.registry.get(`${key}|${value}`) ?? ''; }
  on_setDataToReg(key, value, data) { this.registry.set(`${key}|${value}`, data); }
  on_deleteRegKey(key) {
    for (const entry of [...this.registry.keys()]) {
      if (entry.startsWith(`${key}|`)) this.registry.delete(entry);
    }
  }
  on_searchRegKey(is64) { return is64 ? this.office64 : this.office32; }
  on_getSourceID() { return ''; }
  on_getOSLang() { return this.osLang; }
  on_getParsedInstallLanguage(code) { return Math.max(0, LANGUAGE_ROWS.indexOf(code)); }
  on_getLanguageByID() { return 0; }
  on_setLang(row) {
    if (row < 0 || row >= LANGUAGE_ROWS.length) throw new Error('setLang: no such row');
    this.properties.set('lang', LANGUAGE_ROWS[row]);
  }
  on_isFileExists(path) { return this.files.has(path); }
  on_getFileSize(path) { return String(this.files.get(path) > 0 ? this.files.get(path) : 0); }
  on_createDirectory(path) {
    if (this.files.has(path)) return false;
    this.files.set(path, -1);
    return true;
  }
  on_initDownloadSize(url) { this.properties.set('downloadTotal', String(this.serverSizes.get(url) ?? 0)); }
  on_getFileVersion(type, path) { return this.versions.get(path) ?? ''; }
  on_getFileVersionEx(type, path) { return this.versions.get(path) ?? ''; }
  on_getSystemFolder() { return '/machine/SysWOW64'; }
  on_getSystemFolderEx() { return '/machine/System32'; }
  on_getOfficeVersion(is64) { return is64 ? '16.0' : '15.0'; }
  on_setTrackingProperty(index, value) { this.tracking.set(index, value); }
  on_trackingByAnalyticsSDK(event, data) { this.events.push([event, data]); }
  on_trackUserActivity(activity) { this.activities.push(activity); }
  on_setInstallStatus(status) {
    if (status < 0 || status > 70) throw new Error('setInstallStatus: invalid parameter');
    this.statuses.push(status);
  }
  on_closeWindow() { this.closed += 1; }
  on_getBaseRegKey() { return 'HKEY_CURRENT_USER\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24'; }
  on_runAfterReboot() {}
  on_undoRunAfterReboot() {}
  on_messageBox() {}
  on_openPage() { return true; }
  on_hideWindow() {}
  on_setWindowSize() {}
  on_checkOS() { return true; }
  on_getDiskAvailableSpace(path) { return String(this.freeSpace?.get(path) ?? 0); }
  on_renameFile() { return true; }
  on_setChannel() {}
  on_isSilentLaunchStub() { return this.silent; }
  on_install(path, parameters, seconds, callback) { this.pending.push({ name: 'install', path, parameters, callback }); }
  on_download(url, file, crc, secure, resume, callback) { this.pending.push({ name: 'download', url, file, callback }); }
  on_updateInstallerList(url, file, secure, resume, callback) { this.pending.push({ name: 'updateInstallerList', url, file, callback }); }
  on_isRunning() { return this.running; }
  on_startProgram() {}
  on_restartSystem() {}
  on_terminateWindow() { this.terminated = true; }
  on_getLastInstallError() { return this.lastInstallError; }
  on_getResumeMode() { return this.resumeMode; }
  on_getCurrentPath() { return '/home/user/Downloads'; }
  on_getDesktopPath() { return '/home/user/Desktop'; }
  on_getTempPath() { return '/tmp/Quillmap/'; }
  on_showWindow() {}
  on_dragWindow() {}
  on_setUninstallRegistryFromStub() {}
  on_isUninstallModeLaunch() { return false; }
  on_isSkipSelfUpdate() { return false; }
  on_isNeedSelfUpdate() { return this.newerInstaller === true; }
  on_selfUpdate(url, callback) { this.pending.push({ name: 'selfUpdate', url, callback }); }
}
