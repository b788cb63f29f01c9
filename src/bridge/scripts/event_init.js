Object.defineProperty(window, "__CORVANE_EVENT_PLUGIN_INTERNALS__", {
  value: Object.freeze({
    unregisterListener: function (event, eventId) {
      const table = window["__internal_unstable_listeners_object_id__"];
      const listeners = table && table[event];
      if (!listeners) return;
      const record = listeners[eventId];
      if (record) window.__CORVANE_INTERNALS__.unregisterCallback(record.handlerId);
    },
  }),
  writable: false,
  enumerable: false,
  configurable: false,
});
