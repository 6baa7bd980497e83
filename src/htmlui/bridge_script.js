// window.external for the installer's pages. Injected before every page of the installer's
// folder. Each member read asks the native side for the member's dispatch id; each call sends
// its arguments as Variants, in reverse order, as one synchronous request. Functions passed to
// the native side are kept here under a number; the native side calls them back through the
// event stream, and each call is acknowledged once the function has run.
(function () {
  'use strict';
  var BASE = '%%LW_BASE%%';
  if (window.top !== window || location.href.indexOf(BASE) !== 0) return;
  if (window.__launchweaveBridge) return;

  var BRIDGE = BASE + 'bridge/';
  var page = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
  var functions = [null];
  var functionNumbers = new Map();
  var operations = Object.create(null);
  // Names that engines and libraries probe on any object; unknown ones read as undefined
  // instead of throwing.
  var probes = {then: 1, toJSON: 1, constructor: 1, valueOf: 1, toString: 1, inspect: 1};

  function hresultError(hr, message) {
    var error = new Error(message || ('HRESULT ' + (hr >>> 0).toString(16)));
    error.number = hr;
    error.description = error.message;
    return error;
  }

  function send(request) {
    request.page = page;
    var xhr = new XMLHttpRequest();
    xhr.open('POST', BRIDGE, false);
    xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.send(JSON.stringify(request));
    var reply;
    try {
      reply = JSON.parse(xhr.responseText);
    } catch (e) {
      throw hresultError(-2147467259, 'bridge unreachable (HTTP ' + xhr.status + ')');  // E_FAIL
    }
    return reply;
  }

  // The page's timers are kept here as well, so that they can run while the page's script waits
  // in a call that waits on the user, as they would in a modal dialog's loop.
  var nativeSetTimeout = window.setTimeout;
  var nativeSetInterval = window.setInterval;
  var nativeClearTimeout = window.clearTimeout;
  var timers = new Map();  // id (the first native handle) -> {fn, args, delay, repeat, due, handle}

  function armTimer(id, timer) {
    timer.handle = nativeSetTimeout.call(window, function () { fireTimer(id); },
                                         Math.max(0, timer.due - Date.now()));
  }

  function fireTimer(id) {
    var timer = timers.get(id);
    if (!timer) return;
    if (timer.repeat) {
      timer.due = Date.now() + timer.delay;
      armTimer(id, timer);
    } else {
      timers.delete(id);
    }
    timer.fn.apply(window, timer.args);
  }

  function addTimer(repeat, fn, delay, args) {
    if (typeof fn !== 'function') {
      return (repeat ? nativeSetInterval : nativeSetTimeout).apply(window, [fn, delay].concat(args));
    }
    delay = Math.max(0, Number(delay) || 0);
    var timer = {fn: fn, args: args, delay: repeat ? Math.max(1, delay) : delay, repeat: repeat,
                 due: Date.now() + delay};
    var id;
    timer.handle = nativeSetTimeout.call(window, function () { fireTimer(id); }, delay);
    id = timer.handle;
    timers.set(id, timer);
    return id;
  }

  function clearTimer(id) {
    var timer = timers.get(id);
    if (timer) {
      nativeClearTimeout.call(window, timer.handle);
      timers.delete(id);
    } else {
      nativeClearTimeout.call(window, id);
    }
  }

  window.setTimeout = function (fn, delay) {
    return addTimer(false, fn, delay, Array.prototype.slice.call(arguments, 2));
  };
  window.setInterval = function (fn, delay) {
    return addTimer(true, fn, delay, Array.prototype.slice.call(arguments, 2));
  };
  window.clearTimeout = clearTimer;
  window.clearInterval = clearTimer;

  // Runs, once each, the timers that are due; an error surfaces as it would from the timer.
  function runDueTimers() {
    var now = Date.now();
    var due = [];
    timers.forEach(function (timer, id) { if (timer.due <= now) due.push([timer.due, id]); });
    due.sort(function (a, b) { return a[0] - b[0]; });
    due.forEach(function (entry) {
      var timer = timers.get(entry[1]);
      if (!timer || timer.due > now) return;
      nativeClearTimeout.call(window, timer.handle);
      try {
        fireTimer(entry[1]);
      } catch (e) {
        nativeSetTimeout.call(window, function () { throw e; }, 0);
      }
    });
  }

  // Milliseconds until the next timer is due, or undefined without timers.
  function untilNextTimer() {
    var next;
    timers.forEach(function (timer) { if (next === undefined || timer.due < next) next = timer.due; });
    return next === undefined ? undefined : Math.max(0, next - Date.now());
  }

  // Page-function calls: each runs once, whether it comes through the event stream or with the
  // answer to a wait (the native side hands a call over again when the page blocked before it
  // could run it from the stream).
  var ran = new Set();
  function runCall(message) {
    if (ran.has(message.call)) return true;
    ran.add(message.call);
    if (ran.size > 1024) ran.delete(ran.values().next().value);
    try {
      var fn = functions[message.fn];
      var args = message.args.slice().reverse().map(fromVariant);
      if (typeof fn === 'function') fn.apply(null, args);
      return true;
    } catch (e) {
      return false;  // a throwing callback must not stop the caller
    }
  }

  // One request; while the operation waits on the user, repeats the short wait call and runs
  // meanwhile the page's calls and timers.
  function call(request) {
    var reply = send(request);
    while (reply && reply.pending !== undefined) {
      var acks = [];
      (reply.events || []).forEach(function (message) {
        runCall(message);
        acks.push(message.call);
      });
      runDueTimers();
      var wait = {op: 'wait', pending: reply.pending, acks: acks};
      var within = untilNextTimer();
      if (within !== undefined) wait.within = within;
      reply = send(wait);
    }
    if (reply && reply.hr !== undefined && reply.hr < 0) throw hresultError(reply.hr, reply.message);
    return reply;
  }

  function numberOf(fn) {
    var number = functionNumbers.get(fn);
    if (number === undefined) {
      number = functions.length;
      functions.push(fn);
      functionNumbers.set(fn, number);
    }
    return number;
  }

  function toVariant(value) {
    if (value === undefined) return {vt: 0};
    if (value === null) return {vt: 1};
    switch (typeof value) {
      case 'string':
        return {vt: 8, v: value};
      case 'boolean':
        return {vt: 11, v: value ? -1 : 0};
      case 'number':
        if (Number.isInteger(value) && value >= -2147483648 && value <= 2147483647 &&
            !Object.is(value, -0)) {
          return {vt: 3, v: value};
        }
        return {vt: 5, v: isFinite(value) ? value : String(value)};
      case 'bigint':
        return {vt: 5, v: Number(value)};
      case 'function':
      case 'object':
        return {vt: 9, fn: numberOf(value)};
      default:
        throw hresultError(-2147352571, 'type not supported');  // DISP_E_TYPEMISMATCH
    }
  }

  function fromVariant(variant) {
    switch (variant.vt) {
      case 0: return undefined;
      case 1: return null;
      case 5: return typeof variant.v === 'string' ? Number(variant.v) : variant.v;
      case 9: return functions[variant.fn] === undefined ? null : functions[variant.fn];
      case 11: return variant.v !== 0;
      default: return variant.v;
    }
  }

  function operation(id, flags) {
    return function () {
      var args = [];
      for (var i = arguments.length - 1; i >= 0; --i) args.push(toVariant(arguments[i]));
      return fromVariant(call({op: 'invoke', id: id, flags: flags, args: args}).value);
    };
  }

  var external = new Proxy({}, {
    get: function (target, name) {
      if (typeof name !== 'string') return undefined;
      if (operations[name]) return operations[name];
      var reply = send({op: 'get', name: name});
      if (reply.hr !== undefined && reply.hr < 0) {
        if (probes[name]) return undefined;
        throw hresultError(reply.hr, reply.message);
      }
      if (reply.kind === 'op') {
        operations[name] = operation(reply.id, reply.flags);
        return operations[name];
      }
      return fromVariant(reply.value);
    },
    set: function (target, name, value) {
      if (typeof name !== 'string') return false;
      call({op: 'put', name: name, value: toVariant(value)});
      return true;
    },
    has: function (target, name) {
      return typeof name === 'string' && call({op: 'has', name: name}).has;
    },
    deleteProperty: function (target, name) {
      return typeof name === 'string' && call({op: 'delete', name: name}).deleted;
    }
  });

  Object.defineProperty(window, 'external', {value: external, configurable: false, writable: false});
  Object.defineProperty(window, '__launchweaveBridge', {value: {page: page}});

  function acknowledge(number, ok) {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', BRIDGE, true);
    xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.send(JSON.stringify({op: 'ack', page: page, call: number, ok: ok}));
  }

  var events = new EventSource(BASE + 'events/?page=' + encodeURIComponent(page));
  events.onmessage = function (event) {
    var message = JSON.parse(event.data);
    if (ran.has(message.call)) return;  // ran, and acknowledged, while the page waited
    acknowledge(message.call, runCall(message));
  };
})();
