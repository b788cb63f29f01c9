// Elements marked with the drag-region attribute move the window; a double click on them that
// ends where it began toggles the maximised state.
const attribute = "data-corvane-drag-region";
let pressed = null;
// Whether this page may move the window, learnt from the answer to its first try. Until the
// host has said yes, the press stays the page's own: a page that may not move the window sees
// its events untouched.
let mayDrag = false;

function inDragRegion(element) {
  for (let node = element; node && node.getAttribute; node = node.parentElement) {
    const value = node.getAttribute(attribute);
    if (value === null) continue;
    return value !== "false";
  }
  return false;
}

document.addEventListener("mousedown", function (event) {
  if (event.button !== 0 || !inDragRegion(event.target)) return;
  if (event.detail === 2) {
    pressed = { x: event.clientX, y: event.clientY };
    return;
  }
  pressed = null;
  if (mayDrag) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
  window.__CORVANE_INTERNALS__.invoke("plugin:window|start_dragging").then(
    function () { mayDrag = true; },
    function () { mayDrag = false; }
  );
});

document.addEventListener("mouseup", function (event) {
  const start = pressed;
  pressed = null;
  if (event.button !== 0 || !start || event.detail !== 2) return;
  if (event.clientX === start.x && event.clientY === start.y) {
    window.__CORVANE_INTERNALS__.invoke("plugin:window|internal_toggle_maximize");
  }
});
