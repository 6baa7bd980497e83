// Loads the bundle's configuration, texts, a manifest and the shared page library into a fresh
// script context, as a page does, with a fake window.external.
import fs from 'node:fs';
import vm from 'node:vm';

import { FakeExternal } from './fake_external.mjs';

export const UI = new URL('../../ui/', import.meta.url);

export function readUi(relative) {
  return fs.readFileSync(new URL(relative, UI), 'utf8');
}

// A jQuery stand-in for the few DOM calls the library makes outside the tested logic.
function noDom() {
  const chain = new Proxy(function () {}, {
    get: (target, name) => (name === 'length' ? 0 : () => chain),
    apply: () => chain,
  });
  return chain;
}

// title: the page the script runs in; manifest: script text defining Components (default: the
// bundle's release manifest).
export function loadPages({ title = 'Welcome', manifest, external = new FakeExternal() } = {}) {
  const context = {
    document: {
      title,
      body: { style: {} },
      documentElement: {},
      getElementsByTagName: () => [{ src: 'http://127.0.0.1:1/t/common/js/common.js' }],
    },
    screen: { availWidth: 1280, availHeight: 1024 },
    location: { href: `http://127.0.0.1:1/t/pages/${title}/page.html` },
    $: noDom(),
    appExternal: external.external,
    setTimeout,
    clearTimeout,
    setInterval,
    clearInterval,
    scrollTo() {},
    addEventListener() {},
    devicePixelRatio: 1,
  };
  context.window = context;
  vm.createContext(context);
  const scripts = [
    ['config/lang.js'], ['config/config.js'], ['config/installparams.js'],
    [null, manifest ?? readUi('config/installerlist.js')], ['common/js/common.js'],
  ];
  for (const [file, text] of scripts) vm.runInContext(text ?? readUi(file), context, { filename: file ?? 'manifest.js' });
  return { page: context, fake: external };
}
