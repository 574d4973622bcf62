// The page's half of the command bridge, run in the top frame of every document
// of a bridge window before the document's own scripts. It keeps its own
// references to what it needs, so a page script that replaces JSON, Promise or
// the message handler afterwards cannot reach into pending calls, and the
// window's frame key in its closure, where no other frame can read it.
#include "platform/desktop_bridge.h"

namespace pyrrox::platform::bridge {

// Puts the key between two fixed halves of the script, so the key must hold no quote, backslash or
// line break. Native code settles a call through deliver: an 'answer' finds its call by the id
// that invoke sent, and its body is parsed as JSON when ok is true but handed to reject as it
// stands otherwise. For an 'event' the id is instead the value that answered the listen command,
// so those two must agree.
std::string shim_script(std::string_view frame_key) {
    static const std::string before_key = R"JS((function () {
  'use strict';
  var frameKey = ')JS";
    // Events can arrive before listen has handled its answer, so while a listen is in flight
    // deliver queues up to 64 items per unknown id, and listen replays them once it knows its id.
    // The queue is taken out before early is cleared. The size test multiplies UTF-16 units by 3,
    // the most UTF-8 bytes one can need, so texts up to 2,796,202 units skip the encoding. base64
    // takes 32,768 bytes at a time because apply passes each byte as an argument, and joins the
    // pieces before btoa so that padding comes only at the end.
    static const std::string after_key = R"JS(';
  if (Object.prototype.hasOwnProperty.call(window, '__PYRROX_IPC__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.pyrrox_ipc;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseType = Promise;
  var limit = 8 * 1024 * 1024;
  var pending = new Map();
  var listeners = new Map();
  var early = new Map();
  var listensInFlight = 0;
  var nextId = 1;

  function base64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function report(error) {
    setTimeout(function () { throw error; }, 0);
  }

  function invoke(cmd, args) {
    return new PromiseType(function (resolve, reject) {
      var id = nextId++;
      var message = { id: id, cmd: cmd };
      if (args instanceof ArrayBuffer) {
        message.bytes = base64(new Uint8Array(args));
      } else if (args instanceof Uint8Array) {
        message.bytes = base64(args);
      } else {
        message.payload = args === undefined ? {} : args;
      }
      var text;
      try {
        text = stringify(message);
      } catch (error) {
        reject('invalid invoke message: not JSON');
        return;
      }
      if (text.length * 3 > limit && new TextEncoder().encode(text).length > limit) {
        reject('invalid invoke message: over 8 MiB');
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(frameKey + text);
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function deliver(kind, id, ok, body, event) {
    if (kind === 'answer') {
      var call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (!ok) {
        call.reject(body);
        return;
      }
      var answer;
      try {
        answer = parse(body);
      } catch (error) {
        call.reject('invalid answer: ' + error.message);
        return;
      }
      call.resolve(answer);
    } else if (kind === 'event') {
      var payload;
      try {
        payload = parse(body);
      } catch (error) {
        return;
      }
      var item = { event: event, id: id, payload: payload };
      var handler = listeners.get(id);
      if (handler) {
        try { handler(item); } catch (error) { report(error); }
      } else if (listensInFlight > 0) {
        var queue = early.get(id) || [];
        if (queue.length < 64) queue.push(item);
        early.set(id, queue);
      }
    }
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseType.reject('listen needs a handler function');
    listensInFlight++;
    function settled() {
      listensInFlight--;
    }
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      settled();
      listeners.set(id, handler);
      var queued = early.get(id);
      early.delete(id);
      if (listensInFlight === 0) early.clear();
      if (queued) {
        queued.forEach(function (item) {
          if (listeners.get(id) !== handler) return;
          try { handler(item); } catch (error) { report(error); }
        });
      }
      return function unlisten() {
        if (!listeners.delete(id)) return PromiseType.resolve();
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    }, function (error) {
      settled();
      if (listensInFlight === 0) early.clear();
      throw error;
    });
  }

  var api = Object.freeze({ invoke: invoke, listen: listen });
  Object.defineProperty(window, '__PYRROX_IPC__', { value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__PYRROX_IPC_DELIVER__', { value: deliver, writable: false, configurable: false, enumerable: false });
})();
)JS";
    // The key is hexadecimal text: nothing in it can end the string it sits in.
    return before_key + std::string(frame_key) + after_key;
}

// Strips the key that invoke puts before its JSON: with the key "ab12", "ab12{}" gives "{}". A
// message that is just the key gives an empty view, not nullopt. The result points into posted and
// must not outlive that text.
std::optional<std::string_view> top_frame_message(std::string_view posted, std::string_view frame_key) {
    // Every string starts with an empty prefix, so without the first test an empty key would
    // accept every message.
    if (frame_key.empty() || !posted.starts_with(frame_key)) return std::nullopt;
    return posted.substr(frame_key.size());
}

}  // namespace pyrrox::platform::bridge
