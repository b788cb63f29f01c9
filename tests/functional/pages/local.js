// Shared by the pages served under the asset scheme (the application's own origin): reports go
// to the test server, another origin, as simple requests, and `call` turns a command's answer
// or error into a value to report.
const REPORT_URL = "https://127.0.0.1:61443/report";
function report(kind, data) {
  return fetch(REPORT_URL, {
    method: "POST",
    headers: { "Content-Type": "text/plain" },
    body: JSON.stringify(Object.assign({ kind: kind, href: location.href }, data || {})),
    keepalive: true,
  });
}

const bridge = window.__CORVANE_INTERNALS__;
async function call(command, args) {
  try {
    return { ok: await bridge.invoke(command, args || {}) };
  } catch (error) {
    return { error: String(error) };
  }
}
