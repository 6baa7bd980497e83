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

// A jQuery stand-in that keeps what the page script does with its elements: texts, attributes,
// shown or hidden, and the handlers it binds, so a test can read the page and press its buttons.
function fakeJquery() {
  const elements = new Map();
  const ready = [];
  function element(key) {
    if (!elements.has(key)) {
      elements.set(key, { key, text: '', html: '', attrs: {}, css: {}, shown: undefined, handlers: {}, node: { id: key } });
    }
    return elements.get(key);
  }
  function $(target) {
    if (typeof target === 'function') {
      ready.push(target);
      return undefined;
    }
    const el = element(typeof target === 'string' ? target : (target && target.id) || 'document');
    const api = {
      0: el.node,
      length: 1,
      ready(fn) { ready.push(fn); return api; },
      on(event, selector, fn) {
        el.handlers[typeof selector === 'function' ? event : `${event} ${selector}`] = fn ?? selector;
        return api;
      },
      text(value) { if (value === undefined) return el.text; el.text = String(value); return api; },
      html(value) { if (value === undefined) return el.html; el.html = String(value); return api; },
      attr(name, value) { if (value === undefined) return el.attrs[name]; el.attrs[name] = value; return api; },
      removeAttr(name) { delete el.attrs[name]; return api; },
      css(name, value) { if (value === undefined) return el.css[name]; el.css[name] = value; return api; },
      show() { el.shown = true; return api; },
      hide() { el.shown = false; return api; },
      val() { return el.attrs.value; },
      prop() { return api; },
      each() { return api; },
      addClass() { return api; },
      removeClass() { return api; },
      append() { return api; },
      appendTo() { return api; },
      find() { return api; },
      remove() { return api; },
      stop() { return api; },
      fadeIn() { return api; },
      fadeOut() { return api; },
    };
    return api;
  }
  return { $, elements, ready };
}

// A page of the bundle with its switches and script, on the fake jQuery. Returns the context, the
// fake, start() (runs the document-ready handlers), click(selector) and the element records.
export function loadPage(name, { manifest, external = new FakeExternal(), title = name } = {}) {
  const { page, fake } = loadPages({ title, manifest, external, jquery: fakeJquery() });
  for (const file of [`pages/${name}/features.js`, `pages/${name}/page.js`]) {
    if (fs.existsSync(new URL(file, UI))) vm.runInContext(readUi(file), page, { filename: file });
  }
  const dom = page.__dom;
  return {
    page,
    fake,
    start() {
      for (const fn of dom.ready.splice(0)) fn();
    },
    click(selector) {
      dom.elements.get(selector).handlers.click.call({ checked: true });
    },
    element: (selector) => dom.elements.get(selector),
  };
}

// title: the page the script runs in; manifest: script text defining Components (default: the
// bundle's release manifest).
export function loadPages({ title = 'Welcome', manifest, external = new FakeExternal(), jquery } = {}) {
  const context = {
    document: {
      title,
      body: { style: {} },
      documentElement: {},
      getElementsByTagName: () => [{ src: 'http://127.0.0.1:1/t/common/js/common.js' }],
    },
    screen: { availWidth: 1280, availHeight: 1024 },
    location: { href: `http://127.0.0.1:1/t/pages/${title}/page.html` },
    $: jquery ? jquery.$ : noDom(),
    __dom: jquery,
    appExternal: external.external,
    // A page's timers never keep the test process alive.
    setTimeout: (...args) => setTimeout(...args).unref(),
    clearTimeout,
    setInterval: (...args) => setInterval(...args).unref(),
    clearInterval,
    scrollTo() {},
    addEventListener() {},
    devicePixelRatio: 1,
  };
  context.window = context;
  if (jquery) context.jQuery = jquery.$;
  context.document.addEventListener = () => {};
  vm.createContext(context);
  const scripts = [
    ['config/lang.js'], ['config/config.js'], ['config/installparams.js'],
    [null, manifest ?? readUi('config/installerlist.js')], ['common/js/common.js'],
  ];
  for (const [file, text] of scripts) vm.runInContext(text ?? readUi(file), context, { filename: file ?? 'manifest.js' });
  return { page: context, fake: external };
}
