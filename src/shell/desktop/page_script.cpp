#include "shell/desktop/page_script.hpp"

#include <nlohmann/json.hpp>

#include "shell/ipc_message.hpp"

namespace orv::shell::desktop {

namespace {

// Kept as one raw literal so it reads as the JavaScript it is. @KEY@ and @LABEL@ are replaced by
// JSON string literals.
constexpr std::string_view kScript = R"js((function () {
  "use strict";
  if (window.__ORVELLA__) return;
  const KEY = @KEY@;
  const LABEL = @LABEL@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvella;

  function base64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  function bytesOf(text) {
    const chars = atob(text);
    const bytes = new Uint8Array(chars.length);
    for (let i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
    return bytes.buffer;
  }

  function post(message) {
    if (!channel) return Promise.reject("the shell's command channel is not available");
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(text).then((reply) => {
      if (typeof reply !== "string") throw "the shell did not answer";
      const answer = JSON.parse(reply);
      if ("ok" in answer) return answer.ok;
      if (typeof answer.raw === "string") return bytesOf(answer.raw);
      throw answer.error;
    });
  }

  function send(cmd, args, options) {
    const message = { key: KEY, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) {
      message.raw = base64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.raw = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.args = args === undefined ? {} : args;
    }
    if (options && options.headers) {
      const source = typeof options.headers.entries === "function" && !Array.isArray(options.headers)
        ? Object.fromEntries(options.headers.entries()) : options.headers;
      const headers = {};
      for (const name of Object.keys(source)) headers[name] = String(source[name]);
      message.headers = headers;
    }
    return post(message);
  }
  const shell = (op, args) => send("shell:" + op, args);

  const listeners = new Map();
  function listen(event, handler) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return Promise.resolve(() => set.delete(entry));
  }
  function once(event, handler) {
    let unlisten = null;
    let fired = false;
    return listen(event, (payload, name) => {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten();
      handler(payload, name);
    }).then((u) => {
      unlisten = u;
      if (fired) u();
      return u;
    });
  }
  function deliver(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.handler(payload, name);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Pages written for the browser bridge talk to "/ipc" over a WebSocket; here that socket is
  // this channel.
  const sockets = new Set();
  const RealWebSocket = window.WebSocket;
  class IpcSocket extends EventTarget {
    constructor(url) {
      super();
      this.url = url;
      this.readyState = 0;
      this.protocol = "";
      this.extensions = "";
      this.binaryType = "blob";
      this.bufferedAmount = 0;
      for (const type of ["open", "message", "error", "close"]) {
        this["on" + type] = null;
        this.addEventListener(type, (e) => {
          const h = this["on" + type];
          if (typeof h === "function") h.call(this, e);
        });
      }
      setTimeout(() => {
        if (this.readyState !== 0) return;
        this.readyState = 1;
        sockets.add(this);
        this.dispatchEvent(new Event("open"));
      }, 0);
    }
    _receive(text) {
      if (this.readyState === 1) this.dispatchEvent(new MessageEvent("message", { data: text }));
    }
    send(data) {
      if (this.readyState !== 1) throw new DOMException("the socket is not open", "InvalidStateError");
      shell("socket", String(data)).then((text) => this._receive(text), (error) => {
        console.error("ipc:", error);
      });
    }
    close() {
      if (this.readyState >= 2) return;
      this.readyState = 3;
      sockets.delete(this);
      setTimeout(() => this.dispatchEvent(new CloseEvent("close", { code: 1000, wasClean: true })), 0);
    }
  }
  for (const [name, value] of [["CONNECTING", 0], ["OPEN", 1], ["CLOSING", 2], ["CLOSED", 3]]) {
    IpcSocket[name] = value;
    IpcSocket.prototype[name] = value;
  }
  if (RealWebSocket) {
    const Patched = function WebSocket(url, protocols) {
      let target = null;
      try {
        target = new URL(url, location.href);
      } catch (e) {
        target = null;
      }
      if (target && (target.protocol === "ws:" || target.protocol === "wss:") &&
          target.hostname === location.hostname && target.pathname === "/ipc") {
        return new IpcSocket(target.href);
      }
      return protocols === undefined ? new RealWebSocket(url) : new RealWebSocket(url, protocols);
    };
    Patched.prototype = RealWebSocket.prototype;
    for (const [name, value] of [["CONNECTING", 0], ["OPEN", 1], ["CLOSING", 2], ["CLOSED", 3]]) {
      Patched[name] = value;
    }
    window.WebSocket = Patched;
  }

  Object.defineProperty(window, "__orvella_event", {
    value: function (text) {
      let message;
      try {
        message = JSON.parse(text);
      } catch (e) {
        return;
      }
      deliver(message.event, message.payload);
      for (const socket of Array.from(sockets)) socket._receive(text);
    },
  });

  function windowHandle(label) {
    const op = (name) => () => shell("window." + name, { label });
    return {
      label,
      show: op("show"),
      hide: op("hide"),
      unminimize: op("unminimize"),
      setFocus: op("set_focus"),
      toggleMaximize: op("toggle_maximize"),
      isVisible: op("is_visible"),
      isMinimized: op("is_minimized"),
      isMaximized: op("is_maximized"),
      isFullscreen: op("is_fullscreen"),
      isFocused: op("is_focused"),
      isDecorated: op("is_decorated"),
      isResizable: op("is_resizable"),
      title: op("title"),
      innerSize: op("inner_size"),
      outerSize: op("outer_size"),
      innerPosition: op("inner_position"),
      outerPosition: op("outer_position"),
      scaleFactor: op("scale_factor"),
    };
  }

  const api = {
    invoke: (cmd, args, options) => send(cmd, args, options),
    listen,
    once,
    emit: (event, payload) => shell("event.emit", { event: String(event), payload: payload === undefined ? null : payload }),
    emitTo: (label, event, payload) => shell("event.emit_to", { target: String(label), event: String(event), payload: payload === undefined ? null : payload }),
    window: {
      label: LABEL,
      current: () => windowHandle(LABEL),
      get: (label) => shell("window.list").then((labels) => (labels.includes(label) ? windowHandle(label) : null)),
      all: () => shell("window.list").then((labels) => labels.map(windowHandle)),
    },
    dialog: {
      open: (options) => shell("dialog.open", options || {}),
      save: (options) => shell("dialog.save", options || {}),
      message: (text, options) => shell("dialog.message", Object.assign({}, typeof options === "string" ? { title: options } : options || {}, { message: String(text) })),
    },
    process: {
      exit: (code) => shell("process.exit", { code: code === undefined ? 0 : code }),
      relaunch: () => shell("process.relaunch"),
    },
    app: {
      getName: () => shell("app.name"),
      getVersion: () => shell("app.version"),
      getIdentifier: () => shell("app.identifier"),
      getShellVersion: () => shell("app.shell_version"),
    },
    updater: {
      check: () => shell("updater.check"),
      downloadAndInstall: () => shell("updater.download_and_install"),
    },
  };
  Object.freeze(api.window);
  Object.defineProperty(window, "__ORVELLA__", { value: Object.freeze(api) });
})();
)js";

// Replaces each occurrence of `from`, which must not be empty: an empty one would be found at
// every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Searching resumes after the inserted text, so a replacement that itself contains `from` is
    // not expanded again. With "x@KEY@y" and a three-character replacement, the match is at 1 and
    // the search goes on at 4, the "y".
    at += to.size();
  }
  return text;
}

// Gives the text as a complete literal with its quotes, so the placeholders in the script must
// stand unquoted. Quotes, backslashes and control characters come out escaped and cannot end the
// literal early: a"b becomes "a\"b". The `true` argument also escapes everything outside ASCII,
// and the `replace` handler puts U+FFFD in place of invalid UTF-8, where the default handler would
// throw.
std::string js_string(std::string_view text) {
  // JSON string literals are JavaScript string literals (U+2028/2029 included since ES2019).
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Fills the template for one window. The key and label become constants local to the script's
// function, and the label is also what `window.current()` uses to address its own window. Running
// the result twice in one page changes nothing, because the script returns at once when
// `window.__ORVELLA__` is already there.
std::string page_script(std::string_view key, std::string_view window_label) {
  // Some steps in the script depend on timing or size. `base64` works in slices of 32768 bytes
  // because `apply` passes each byte as an argument and engines limit their number; 70000 bytes
  // take three slices. IpcSocket opens from a timer so that the page can attach its handlers
  // first. `deliver` walks a copy of the set, since a handler may unsubscribe while it runs.
  // `once` keeps a `fired` flag because an event can arrive before its unsubscribe function does.
  std::string text(kScript);
  text = replace_all(std::move(text), "@KEY@", js_string(key));
  return replace_all(std::move(text), "@LABEL@", js_string(window_label));
}

// Reads one posted message in a fixed order: the key, then the command, then the raw bytes and
// headers, then the arguments.
std::expected<PageMessage, std::string> parse_page_message(std::string_view text,
                                                           const InvokeKey& key) {
  constexpr std::string_view kBadKey = "invalid or missing invoke key";
  auto doc = json::parse(text);
  // Text that is not JSON gets the same answer as a wrong key, so a sender without the key learns
  // nothing about which check failed.
  if (!doc) return std::unexpected(std::string(kBadKey));
  const json::Value& root = doc->root();
  // A root that is not an object has no members to search; it leaves `k` null and falls into the
  // same refusal below.
  const json::Value* k = root.is_object() ? root.find("key") : nullptr;
  if (k == nullptr || !k->is_string() || !key.matches(k->as_string())) {
    return std::unexpected(std::string(kBadKey));
  }
  // The key has matched by now, so errors from here on can say what is wrong with the message.
  const json::Value* cmd = root.find("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    return std::unexpected("invalid message: `cmd` must be a string");
  }
  PageMessage m;
  // The "shell:" prefix stays in `cmd`. For "shell:dialog.open", is_shell_op() is true and
  // shell_op() cuts off the first six characters, leaving "dialog.open".
  m.cmd = std::string(cmd->as_string());
  if (auto extras = read_raw_and_headers(root, m.raw, m.headers); !extras) {
    return std::unexpected(extras.error());
  }
  // Null here means that the key is absent, as when the script sends an ArrayBuffer as `raw`. An
  // explicit JSON null gives a pointer to a null value instead, so users of `args` must handle
  // both.
  m.args = root.find("args");
  // `args` points into this document, so the message has to own it; left in the local `doc`, the
  // values would be destroyed on return.
  m.doc = std::move(*doc);  // values stay where they are
  return m;
}

}  // namespace orv::shell::desktop
