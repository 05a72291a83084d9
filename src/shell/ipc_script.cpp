/*
 * Produces the page's side of the bridge by filling the placeholders of a script template, and
 * places it in an HTML page. In the script, a call is entered in a table of pending promises
 * before it is sent, and the reply carrying its id settles it; events reach the page through
 * registered callbacks instead. In browser mode the first call opens the socket, calls made before
 * it is open wait in a queue, and once it has closed each further call fails at once without a new
 * connection.
 */
#include "shell/ipc_script.h"

#include <nlohmann/json.hpp>

#include "utils/text.h"

namespace vantrel::shell {

namespace {
// Placeholders: __PLATFORM__, __ORIGIN__, __ASSET_PREFIX__, __DRAG_ATTR__, __OPEN_ELSEWHERE__ (JSON
// strings), __SEAT_TAKEN_CODE__ (a number).
constexpr const char* kScript = R"JS((function () {
  "use strict";
  if (window.__VANTREL_IPC__) return;
  var PLATFORM = __PLATFORM__;
  var ORIGIN = __ORIGIN__ || window.location.origin;
  var ASSET_PREFIX = __ASSET_PREFIX__;
  var DRAG_ATTR = __DRAG_ATTR__;
  var OPEN_ELSEWHERE = __OPEN_ELSEWHERE__;
  var SEAT_TAKEN_CODE = __SEAT_TAKEN_CODE__;
  var CONNECTION_CLOSED = "the connection to Vantrel was closed";

  var callbacks = new Map();
  var nextCallback = 1;
  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, message) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try { entry.fn(message); } catch (e) { setTimeout(function () { throw e; }); }
  }

  var pending = new Map();
  var nextCall = 1;
  function settle(id, ok, value) {
    // A refusal without an id: the other side could not read a message as far as its id. Ours
    // all start with theirs, so which call it was cannot be told; every open call fails with it
    // rather than one waiting for ever (a call that did go through can be made again).
    if (id === null) {
      if (!ok) failAll(value);
      return;
    }
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }
  function failAll(reason) {
    pending.forEach(function (p) { p.reject(reason); });
    pending.clear();
  }

  var send;
  var subscriptions = new Map(); // browser mode: subscription id -> callback id
  // Browser mode: how the socket ended ("elsewhere": another page took over; "lost"), once it has.
  var ended = null;
  var endListeners = [];
  function onClose(listener) {
    if (ended) setTimeout(function () { listener(ended); });
    else endListeners.push(listener);
  }
  if (PLATFORM === "window") {
    send = function (message) {
      window.webkit.messageHandlers.vantrel.postMessage(JSON.stringify(message));
    };
    Object.defineProperty(window, "__VANTREL_IPC_NATIVE__", {
      value: Object.freeze({
        reply: settle,
        event: function (handler, message) { runCallback(handler, message); }
      })
    });
  } else {
    var socket = null;
    var queue = [];
    var closed = null;
    // A long reply comes as {"parts":N} and then N messages, the texts of one message: each is
    // taken in as a task of its own, where one long message would hold the page for all of it.
    var parts = null;
    var open = function () {
      var url = ORIGIN.replace(/^http/, "ws") + "/ipc";
      socket = new WebSocket(url);
      socket.onopen = function () {
        var q = queue; queue = [];
        q.forEach(function (text) { socket.send(text); });
      };
      socket.onmessage = function (ev) {
        var text = ev.data;
        if (parts) {
          parts.texts.push(text);
          if (parts.texts.length < parts.count) return;
          text = parts.texts.join("");
          parts = null;
        }
        var msg;
        try { msg = JSON.parse(text); } catch (e) { return; }
        if (msg && msg.id === undefined && msg.event === undefined && typeof msg.parts === "number") {
          if (msg.parts > 0) parts = { count: msg.parts, texts: [] };
          return;
        }
        if (msg && typeof msg.event === "string") {
          var handler = subscriptions.get(msg.id);
          if (handler !== undefined) runCallback(handler, msg);
          return;
        }
        if (!msg || (typeof msg.id !== "number" && msg.id !== null)) return;
        if (Object.prototype.hasOwnProperty.call(msg, "ok")) settle(msg.id, true, msg.ok);
        else settle(msg.id, false, msg.err);
      };
      socket.onclose = function (ev) {
        ended = ev.code === SEAT_TAKEN_CODE ? "elsewhere" : "lost";
        closed = ended === "elsewhere" ? OPEN_ELSEWHERE : CONNECTION_CLOSED;
        failAll(closed);
        var listeners = endListeners; endListeners = [];
        listeners.forEach(function (listener) {
          try { listener(ended); } catch (e) { setTimeout(function () { throw e; }); }
        });
      };
    };
    send = function (message) {
      if (closed) { settle(message.id, false, closed); return; }
      if (!socket) open();
      message.parts = true;
      var text = JSON.stringify(message);
      if (socket.readyState === 1) socket.send(text); else queue.push(text);
    };
  }

  function invoke(cmd, args) {
    if (args === undefined || args === null) args = {};
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var handler;
      if (PLATFORM === "browser" && cmd === "plugin:event|listen") {
        handler = args.handler;
        var rest = {};
        Object.keys(args).forEach(function (k) { if (k !== "handler") rest[k] = args[k]; });
        args = rest;
        pending.set(id, {
          resolve: function (subscription) {
            if (typeof handler === "number") subscriptions.set(subscription, handler);
            resolve(subscription);
          },
          reject: reject
        });
      } else {
        if (PLATFORM === "browser" && cmd === "plugin:event|unlisten" && args) subscriptions.delete(args.eventId);
        pending.set(id, { resolve: resolve, reject: reject });
      }
      // The id goes first: the other side reads it even when the rest is broken, and answers it.
      try {
        send({ id: id, cmd: cmd, args: args });
      } catch (e) {
        // Arguments JSON cannot write (a BigInt, a cycle): the call fails here and now.
        pending.delete(id);
        reject(e);
      }
    });
  }

  function convertFileSrc(path, protocol) {
    var prefix = protocol && protocol !== "asset" ? "/__" + protocol + "/" : ASSET_PREFIX;
    return ORIGIN + prefix + encodeURIComponent(path);
  }

  // The page's drag area: a left press moves the window, a double click maximizes.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !e.target || !e.target.closest) return;
    if (!e.target.closest("[" + DRAG_ATTR + "]")) return;
    e.preventDefault();
    var op = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(op, { label: "main" }).catch(function () {});
  }, true);

  Object.defineProperty(window, "__VANTREL_IPC__", {
    value: Object.freeze({
      platform: PLATFORM,
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      convertFileSrc: convertFileSrc,
      onClose: onClose
    }),
    enumerable: false,
    configurable: false,
    writable: false
  });
})();
)JS";

} // namespace

// Each value is written as a JavaScript literal through JSON, so quotes or backslashes in it
// cannot end the string early. The origin must be valid UTF-8, since dump() throws on anything
// else.
std::string ipc_script(IpcPlatform platform, std::string_view origin) {
    // A fresh copy for each call, as the replacements below change it in place.
    std::string s = kScript;
    using nlohmann::json;
    // dump() adds the quotes, so the line in the script becomes var PLATFORM = "window". The
    // script compares against these exact words, and whatever is not "window" there takes the
    // socket branch.
    replace_all(s, "__PLATFORM__", json(platform == IpcPlatform::Window ? "window" : "browser").dump());
    replace_all(s, "__ORIGIN__", json(std::string(origin)).dump());
    // Joined directly between the origin and the encoded path, so it needs its slash at both ends:
    // /tmp/a b.png becomes /__asset/%2Ftmp%2Fa%20b.png. The server tests request paths against the
    // same constant.
    replace_all(s, "__ASSET_PREFIX__", json(std::string(kAssetPrefix)).dump());
    // Ends up between square brackets as a CSS selector, so it must be a plain attribute name. The
    // script looks for it with closest(), which means a press on a child of the marked element
    // counts too.
    replace_all(s, "__DRAG_ATTR__", json(std::string(kDragRegionAttribute)).dump());
    // The same text the server answers to a page without the seat, so a call fails with one
    // wording whether it was refused there or made after the socket was closed by a takeover.
    replace_all(s, "__OPEN_ELSEWHERE__", json(std::string(kOpenElsewhereError)).dump());
    // Left without quotes because the script compares it with the numeric close code by strict
    // equality. As a string it would match nothing, and a takeover would be reported as "lost".
    replace_all(s, "__SEAT_TAKEN_CODE__", std::to_string(kSeatTakenCloseCode));
    return s;
}

// Works on a copy and inserts the script at most once, right behind the opening head tag, so that
// the bridge object exists before scripts further down the page run.
std::string inject_ipc_script(std::string_view html, IpcPlatform platform) {
    // No origin is passed, so the page uses its own location and the text is made of constants
    // alone. That text must not contain a closing script tag, because an HTML parser would end the
    // element there.
    std::string tag = "<script>" + ipc_script(platform) + "</script>";
    std::string out(html);
    // Find "<head" followed by ">" or whitespace, case-insensitively.
    for (size_t i = 0; i + 5 <= out.size(); ++i) {
        if (out[i] != '<') continue;
        // The loop bound guarantees four characters after the bracket. The case is folded, so HEAD
        // matches as well.
        if (ascii_lower(out.substr(i + 1, 4)) != "head") continue;
        // The zero stands for a text that ends right after the name; it fails the test below like
        // any other character.
        char next = i + 5 < out.size() ? out[i + 5] : '\0';
        // Rules out longer names such as header, where the next character is "e".
        if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
        // Skips any attributes. For a page starting with an html tag of six characters and then a
        // head tag with lang=x, the match is at 6, the bracket at 18 and the script goes in at 19.
        size_t close = out.find('>', i);
        // With no closing bracket in the rest of the text, no later tag can be complete either.
        if (close == std::string::npos) break;
        out.insert(close + 1, tag);
        // Returning here also keeps the loop from scanning the inserted script.
        return out;
    }
    // Reached when no complete head tag was found; for an empty page the result is the script
    // element alone.
    return tag + out;
}

} // namespace vantrel::shell
