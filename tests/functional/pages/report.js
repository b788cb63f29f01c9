// Pages cannot write to the test's console, so they send what they see to the test server.
// Content-Type text/plain keeps cross-origin reports free of a pre-flight.
function report(kind, data) {
  var body = Object.assign({ kind: kind, href: location.href }, data || {});
  return fetch(location.origin + "/report", {
    method: "POST",
    headers: { "Content-Type": "text/plain" },
    body: JSON.stringify(body),
    keepalive: true,
  });
}

var NOTICE_ID = "td-desktop-notice";
var NOTICE_KEY = "td_desktop_notice_dismissed_v1";

function sleep(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

// Resolves with the notice bar once it is in the document, or with null after `ms`.
function waitForNotice(ms) {
  var deadline = Date.now() + ms;
  return new Promise(function (resolve) {
    (function poll() {
      var bar = document.getElementById(NOTICE_ID);
      if (bar || Date.now() > deadline) return resolve(bar);
      setTimeout(poll, 25);
    })();
  });
}

function noticeCount() {
  return document.querySelectorAll("#" + NOTICE_ID).length;
}

window.addEventListener("error", function (e) {
  report("page-error", { message: String(e.message), source: e.filename, line: e.lineno });
});
window.addEventListener("unhandledrejection", function (e) {
  report("page-error", { message: String(e.reason) });
});
