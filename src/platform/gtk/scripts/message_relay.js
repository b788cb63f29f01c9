// Runs in the main frame only, in a world of its own that alone can post to the handler. It
// relays what the main frame's document posted to itself, stamped with that document's URL;
// posts from other frames are reported, never relayed. Posts without the token, and posts over
// the limit of the document's origin, stop here: the host would refuse them unread, but only
// after the engine had copied them over.
(function () {
  const handler = window.webkit.messageHandlers[__HANDLER_NAME__];
  const marker = __MARKER__;
  const token = __TOKEN__;
  const limits = __ORIGIN_LIMITS__;
  const has = Object.prototype.hasOwnProperty;
  const origin = location.protocol + "//" + location.host;
  const limit = has.call(limits, origin) ? limits[origin] : __LIMIT__;
  window.addEventListener("message", function (event) {
    const data = event.data;
    if (data === null || typeof data !== "object" || !has.call(data, marker)) return;
    if (event.source !== window) {
      handler.postMessage({ frame: String(event.origin).slice(0, 512) });
      return;
    }
    let body = data[marker];
    if (typeof body !== "string") {
      try {
        body = JSON.stringify(body);
      } catch (error) {
        console.error(String(error));
        return;
      }
      if (typeof body !== "string") return;
    }
    if (token !== "" && body.indexOf(token) === -1) return;
    // At most three bytes of UTF-8 per UTF-16 unit: only long texts need counting.
    if (body.length > limit || (body.length * 3 > limit && new TextEncoder().encode(body).length > limit)) {
      console.error("A script message larger than " + limit + " bytes was dropped.");
      return;
    }
    handler.postMessage({ url: location.href, body: body });
  });
})();
