(function () {
  try {
    if (window.__tdDesktopNotice) return;
    window.__tdDesktopNotice = true;
    var KEY = "td_desktop_notice_dismissed_v1";
    var ID = "td-desktop-notice";
    var inject = function () {
      try {
        if (window.localStorage.getItem(KEY) === "1") return true;
        if (!document.body) return false;
        if (document.getElementById(ID)) return true;
        var bar = document.createElement("div");
        bar.id = ID;
        bar.setAttribute("role", "note");
        var s = bar.style;
        s.position = "fixed";
        s.left = "16px";
        s.right = "16px";
        s.bottom = "16px";
        s.zIndex = "2147483647";
        s.maxWidth = "540px";
        s.margin = "0 auto";
        s.padding = "12px 44px 12px 16px";
        s.background = "#0f2417";
        s.color = "#f6f9f7";
        s.border = "1px solid #189144";
        s.borderRadius = "12px";
        s.boxShadow = "0 8px 30px rgba(0,0,0,.35)";
        s.font = '13px/1.5 -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';
        bar.innerHTML =
          '<strong style="color:#37c46a">Welcome to the desktop app.</strong> ' +
          "Sign in with Google or your email &amp; password to get started.";
        var btn = document.createElement("button");
        btn.textContent = "\u00d7";
        btn.setAttribute("aria-label", "Dismiss");
        btn.setAttribute(
          "style",
          "position:absolute;top:6px;right:10px;background:transparent;border:0;color:#a7b7ad;" +
            "font-size:20px;line-height:1;cursor:pointer;padding:4px;"
        );
        btn.addEventListener("click", function () {
          try {
            window.localStorage.setItem(KEY, "1");
          } catch (e) {}
          bar.remove();
        });
        bar.appendChild(btn);
        document.body.appendChild(bar);
        return true;
      } catch (e) {
        return true;
      }
    };
    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", function () {
        inject();
      });
    } else {
      inject();
    }
    var ticks = 0;
    var timer = setInterval(function () {
      ticks++;
      if (inject() || ticks > 40) clearInterval(timer);
    }, 250);
  } catch (e) {}
})();
