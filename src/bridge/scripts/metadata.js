Object.defineProperty(window.__CORVANE_INTERNALS__, "metadata", {
  value: {
    currentWindow: { label: __WINDOW_LABEL__ },
    currentWebview: { label: __WEBVIEW_LABEL__ },
  },
  writable: false,
  enumerable: false,
  configurable: false,
});
