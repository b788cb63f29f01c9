window.print = function () {
  return window.__CORVANE_INTERNALS__.invoke("plugin:webview|print");
};
