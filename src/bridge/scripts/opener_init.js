// Clicks on external links open in the user's default browser, mail or telephone application
// instead of inside the window: a link with target "_blank", or one clicked with Control or
// Shift held. Meta and Alt clicks, and every other protocol, stay with the web view.
window.addEventListener("click", function (event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  var anchor = event.composedPath().find(function (element) {
    return typeof element.nodeName === "string" && element.nodeName.toUpperCase() === "A";
  });
  if (!anchor || !anchor.href) return;
  if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
  var url;
  try {
    url = new URL(anchor.href);
  } catch (error) {
    return;
  }
  if (["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) {
    event.preventDefault();
    // Not awaited: a refusal only shows as an unhandled rejection.
    window.__CORVANE_INTERNALS__.invoke("plugin:opener|open_url", { url: url });
  }
});
