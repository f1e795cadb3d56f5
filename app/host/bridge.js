// DustPail's page-side bridge. Runs at document start in the top frame of every window, before
// any page script. It is the only way the page reaches the app: commands leave through the
// "dp" message handler, events arrive through window.__dp_event. The page never names its
// window; the app knows which window a message came from.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__DUSTPAIL_INTERNALS__")) return;

  var OUTSIDE = "DustPail must run as the desktop app.";
  var handlers = new Map();

  function channel() {
    var w = window.webkit;
    var h = w && w.messageHandlers && w.messageHandlers.dp;
    return h && typeof h.postMessage === "function" ? h : null;
  }

  function invoke(cmd, args) {
    var dp = channel();
    if (!dp) return Promise.reject(OUTSIDE);
    var message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      // A raw byte payload travels as a list of byte values.
      var bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { cmd: String(cmd), bytes: Array.from(bytes) };
    } else {
      message = { cmd: String(cmd), args: args === undefined || args === null ? {} : args };
    }
    var sent;
    try {
      sent = dp.postMessage(message);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve(sent).then(
      function (reply) {
        if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
        // A refusal of a known kind (busy, cancelled, a used or stale token) keeps its kind.
        if (reply && typeof reply.error === "string") {
          throw typeof reply.kind === "string" ? { error: reply.error, kind: reply.kind } : reply.error;
        }
        throw "The app gave an answer the page can't read.";
      },
      function (e) {
        throw String(e && e.message ? e.message : e);
      }
    );
  }

  function listen(name, handler) {
    var key = String(name);
    var set = handlers.get(key);
    if (!set) {
      set = [];
      handlers.set(key, set);
    }
    var entry = { fn: handler };
    set.push(entry);
    return function () {
      var list = handlers.get(key);
      if (!list) return;
      var i = list.indexOf(entry);
      if (i >= 0) list.splice(i, 1);
    };
  }

  function deliver(name, payload) {
    var list = handlers.get(String(name));
    if (!list) return;
    var value = payload === undefined ? null : payload;
    list.slice().forEach(function (entry) {
      try {
        entry.fn(value);
      } catch (e) {
        setTimeout(function () {
          throw e;
        });
      }
    });
  }

  function startDragging() {
    return invoke("plugin:window|start_dragging", {}).then(function () {});
  }

  var internals = Object.freeze({ invoke: invoke, listen: listen, startDragging: startDragging });
  Object.defineProperty(window, "__DUSTPAIL_INTERNALS__", {
    value: internals,
    writable: false,
    enumerable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__dp_event", {
    value: deliver,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
