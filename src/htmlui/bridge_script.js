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

  // One request; repeats the short wait call while the operation waits on the user.
  function call(request) {
    var reply = send(request);
    while (reply && reply.pending !== undefined) reply = send({op: 'wait', pending: reply.pending});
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
    var ok = true;
    try {
      var fn = functions[message.fn];
      var args = message.args.slice().reverse().map(fromVariant);
      if (typeof fn === 'function') fn.apply(null, args);
    } catch (e) {
      ok = false;  // a throwing callback must not stop the caller
    } finally {
      acknowledge(message.call, ok);
    }
  };
})();
