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
