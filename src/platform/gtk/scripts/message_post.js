// The page's side of the script-message handler, in the main frame's own world: the handler
// itself lives in a world of its own (message_relay.js), which the page and its frames cannot
// reach. Posting to our own window lets the relay see, from the engine, which window sent it.
(function () {
  const name = __HANDLER_NAME__;
  const marker = __MARKER__;
  if (window[name] !== undefined) return;
  const post = window.postMessage.bind(window);
  Object.defineProperty(window, name, {
    value: Object.freeze({
      postMessage: function (message) {
        post({ [marker]: message }, "*");
      },
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
