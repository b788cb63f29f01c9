Object.defineProperty(window, "isCorvane", {
  value: true,
  writable: false,
  enumerable: false,
  configurable: false,
});
if (window.__CORVANE_INTERNALS__ === undefined) {
  Object.defineProperty(window, "__CORVANE_INTERNALS__", {
    value: { plugins: {} },
    writable: false,
    enumerable: false,
    configurable: false,
  });
}
if (window.ipc === undefined && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc) {
  (function () {
    const handler = window.webkit.messageHandlers.ipc;
    Object.defineProperty(window, "ipc", {
      value: Object.freeze({
        postMessage: function (message) {
          handler.postMessage(message);
        },
      }),
      writable: false,
      enumerable: false,
      configurable: false,
    });
  })();
}
