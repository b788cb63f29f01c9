(function () {
  const internals = window.__CORVANE_INTERNALS__;
  // Filled in by the host when the script is made; never stored on the bridge object.
  const invokeKey = __INVOKE_KEY__;
  const osName = __OS_NAME__;
  const fetchChannelDataCommand = __FETCH_CHANNEL_DATA_COMMAND__;

  // Becomes true once the custom scheme has failed on this page; every later message then
  // goes by script message.
  let customProtocolIpcFailed = false;

  function toIpcValue(_key, value) {
    if (value instanceof Map) return Object.fromEntries(value.entries());
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (typeof value === "object" && value !== null && "__CORVANE_TO_IPC_KEY__" in value) {
      return value["__CORVANE_TO_IPC_KEY__"]();
    }
    return value;
  }

  function processIpcMessage(message) {
    if (message instanceof ArrayBuffer || ArrayBuffer.isView(message) || Array.isArray(message)) {
      return { contentType: "application/octet-stream", data: message };
    }
    return { contentType: "application/json", data: JSON.stringify(message, toIpcValue) };
  }

  function sendIpcMessage(message) {
    const options = Object.assign({}, message.options, { customProtocolIpcBlocked: customProtocolIpcFailed });
    const processed = processIpcMessage({
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      options: options,
      payload: message.payload,
      __CORVANE_INVOKE_KEY__: invokeKey,
    });
    window.ipc.postMessage(processed.data);
  }

  function readBody(response) {
    const type = (response.headers.get("Content-Type") || "").split(",")[0];
    if (type === "application/json") return response.json();
    if (type === "text/plain") return response.text();
    return response.arrayBuffer();
  }

  Object.defineProperty(internals, "postMessage", {
    value: function (message) {
      if (customProtocolIpcFailed) {
        sendIpcMessage(message);
        return;
      }
      const processed = processIpcMessage(message.payload);
      const ours = {
        "Content-Type": processed.contentType,
        "Corvane-Callback": String(message.callback),
        "Corvane-Error": String(message.error),
        "Corvane-Invoke-Key": invokeKey,
      };
      // A Headers object only when the caller adds headers of its own, which ours override.
      const extraHeaders = message.options && message.options.headers;
      let headers = ours;
      if (extraHeaders) {
        headers = new Headers(extraHeaders);
        for (const name in ours) headers.set(name, ours[name]);
      }
      function fail(failure) {
        console.warn("The ipc scheme failed; this page now sends its commands by script message.", failure);
        customProtocolIpcFailed = true;
        sendIpcMessage(message);
      }
      fetch("ipc://localhost/" + encodeURIComponent(message.cmd), {
        method: "POST",
        body: processed.data,
        headers: headers,
      }).then((response) => {
        const callbackId = response.headers.get("Corvane-Response") === "ok" ? message.callback : message.error;
        // The page's callback runs outside `fail`: one that throws is not a transport failure.
        readBody(response).then((value) => internals.runCallback(callbackId, value), fail);
      }, fail);
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
