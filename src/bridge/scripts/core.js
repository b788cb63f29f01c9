(function () {
  const internals = window.__CORVANE_INTERNALS__;

  function define(name, value) {
    Object.defineProperty(internals, name, {
      value: value,
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }

  function deepFreeze(object) {
    for (const name of Object.getOwnPropertyNames(object)) {
      const value = object[name];
      if (value && typeof value === "object") deepFreeze(value);
    }
    return Object.freeze(object);
  }

  define("__CORVANE_PATTERN__", deepFreeze({ pattern: "brownfield" }));
  define(
    "ipc",
    Object.freeze(function (message) {
      internals.postMessage(message);
    })
  );

  define("convertFileSrc", function (filePath, protocol) {
    if (protocol === undefined) protocol = "asset";
    return protocol + "://localhost/" + encodeURIComponent(filePath);
  });

  const callbacks = new Map();
  define("transformCallback", function (callback, once) {
    // An id still in use is drawn again: with thousands of commands in flight two draws meet
    // often enough, and the later registration would take the earlier one's answer.
    let id;
    do {
      id = window.crypto.getRandomValues(new Uint32Array(1))[0];
    } while (callbacks.has(id));
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  });
  define("unregisterCallback", function (id) {
    callbacks.delete(id);
  });
  define("runCallback", function (id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn("No callback with id " + id + "; the page may have reloaded while a command was running.");
    }
  });
  define("callbacks", callbacks);

  const pending = [];
  let polling = null;
  function whenIpcExists(send) {
    if (Object.prototype.hasOwnProperty.call(internals, "ipc")) {
      send();
      return;
    }
    pending.push(send);
    if (polling !== null) return;
    polling = setInterval(function () {
      if (!Object.prototype.hasOwnProperty.call(internals, "ipc")) return;
      clearInterval(polling);
      while (pending.length) pending.shift()();
    }, 50);
  }

  define("invoke", function (cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new Promise(function (resolve, reject) {
      const callback = internals.transformCallback(function (result) {
        resolve(result);
        internals.unregisterCallback(error);
      }, true);
      const error = internals.transformCallback(function (failure) {
        reject(failure);
        internals.unregisterCallback(callback);
      }, true);
      whenIpcExists(function () {
        internals.ipc({ cmd: cmd, callback: callback, error: error, payload: payload, options: options });
      });
    });
  });

  Object.defineProperty(window, "__internal_unstable_listeners_function_id__", {
    value: function (eventData, ids) {
      const table = window["__internal_unstable_listeners_object_id__"];
      const listeners = (table && table[eventData.event]) || [];
      for (const id of ids) {
        const listener = listeners[id];
        if (listener) {
          eventData.id = id;
          internals.runCallback(listener.handlerId, eventData);
        }
      }
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
