window.__CORVANE_INTERNALS__.plugins.path = { sep: "/", delimiter: ":" };
