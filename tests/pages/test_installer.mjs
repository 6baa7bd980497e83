// Builds a test installer: the built QuillmapInstall with a changed copy of its page bundle
// appended (the installer reads the last archive at its end), so a test can point DOWNLOAD_URL
// and the other build parameters at local servers, change settings, or add and replace files.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// installer: the built QuillmapInstall; bundle: its staged bundle folder (the target property
// LW_UI_BUNDLE_FOLDER); out: the file to write.
// installParams: members of installParams to replace, e.g. {DOWNLOAD_URL: 'https://127.0.0.1:8443/installerlist.js'}.
// config: settings of config.js to replace, e.g. {Config_SupportSelfUpdate: true}.
// files: bundle-relative paths with their new content (a Buffer or text), e.g. a served manifest.
export function buildTestInstaller({ installer, bundle, out, installParams = {}, config = {}, files = {} }) {
  const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'lw-test-bundle-'));
  try {
    fs.cpSync(bundle, stage, { recursive: true });
    const append = (relative, lines) => {
      if (lines.length > 0) fs.appendFileSync(path.join(stage, relative), `\n${lines.join('\n')}\n`);
    };
    append('config/installparams.js',
           Object.entries(installParams).map(([k, v]) => `installParams[${JSON.stringify(k)}] = ${JSON.stringify(v)};`));
    append('config/config.js', Object.entries(config).map(([k, v]) => `var ${k} = ${JSON.stringify(v)};`));
    for (const [relative, content] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(stage, relative)), { recursive: true });
      fs.writeFileSync(path.join(stage, relative), content);
    }
    const archive = path.join(stage, '..', `${path.basename(stage)}.zip`);
    execFileSync('zip', ['-q', '-r', '-X', archive, '.'], { cwd: stage });
    fs.copyFileSync(installer, out);
    fs.appendFileSync(out, fs.readFileSync(archive));
    fs.chmodSync(out, 0o755);
    fs.rmSync(archive, { force: true });
    return out;
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
}
