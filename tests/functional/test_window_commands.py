"""The window, webview, app and path commands from a page of the application's own origin, in
the real program, compared with what the page and the window manager see; the theme from the
GTK dark preference, and theme changes from the desktop's settings portal."""

import pathlib
import subprocess
import time

import harness

PAGE = "corvane://localhost/functional/window-commands.html"


def ok(result):
    assert "ok" in result, result
    return result["ok"]


class WindowCommandsTest(harness.FunctionalTest):
    def physical(self, snapshot):
        ratio = snapshot["ratio"]
        return {"width": round(snapshot["inner"][0] * ratio), "height": round(snapshot["inner"][1] * ratio)}

    def test_window_queries_agree_with_the_page_and_the_window_manager(self):
        program = self.start(PAGE)
        first = self.report("first", timeout=30)
        window = program.wait_window()
        x, y, width, height = self.display.geometry(window)
        left, right, top, bottom = self.display.frame_extents(window)

        # The web view in physical pixels, as the page sees its viewport; below the menu bar.
        inner = ok(first["inner_size"])
        self.assertEqual(inner, self.physical(first))
        self.assertEqual(ok(first["webview_size"]), inner)
        menu_bar = height - inner["height"]
        self.assertGreater(menu_bar, 0)
        self.assertEqual(ok(first["webview_position"]), {"x": 0, "y": menu_bar})
        self.assertEqual(ok(first["inner_position"]), {"x": x, "y": y + menu_bar})
        # The window with the window manager's frame.
        self.assertEqual(ok(first["outer_size"]), {"width": width + left + right, "height": height + top + bottom})
        self.assertEqual(ok(first["outer_position"]), {"x": x - left, "y": y - top})
        self.assertEqual(ok(first["scale_factor"]), first["ratio"])
        self.assertEqual(ok(first["title"]), self.display.xdotool("getwindowname", str(window)).strip())
        self.assertEqual([ok(first[k]) for k in ("is_maximized", "is_visible", "is_decorated", "is_resizable")],
                         [False, True, True, True])
        self.assertEqual(ok(first["theme"]), "light")
        self.assertFalse(first["dark"])

        screen = {"width": harness.SCREEN[0], "height": harness.SCREEN[1]}
        monitor = ok(first["current_monitor"])
        self.assertEqual((monitor["position"], monitor["size"], monitor["scaleFactor"]), ({"x": 0, "y": 0}, screen, 1))
        self.assertEqual(ok(first["primary_monitor"]), monitor)
        self.assertEqual(ok(first["available_monitors"]), [monitor])
        self.assertEqual(ok(first["get_all_windows"]), ["main"])
        self.assertEqual(ok(first["get_all_webviews"]), [{"label": "main", "windowLabel": "main"}])
        self.assertEqual(ok(first["shellVersion"]), "0.1.0")
        self.assertEqual(ok(first["join"]), "/a/c")
        self.assertEqual(ok(first["appData"]), str(self.data_home / "data" / "com.tandemora.desktop"))

        # The double-click toggle maximises the window and restores it.
        maximized = self.report("maximized", timeout=20)
        self.assertEqual(maximized["toggled"], {"ok": None})
        self.assertTrue(ok(maximized["is_maximized"]))
        self.assertEqual(ok(maximized["inner_size"]), self.physical(maximized))
        self.assertGreater(ok(maximized["inner_size"])["width"], inner["width"])
        restored = self.report("restored", timeout=20)
        self.assertFalse(ok(restored["is_maximized"]))
        self.assertEqual(ok(restored["inner_size"]), inner)

    def test_theme_follows_the_gtk_dark_preference(self):
        settings = self.data_home / "config" / "gtk-3.0"
        settings.mkdir(parents=True)
        (settings / "settings.ini").write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
        self.start(PAGE)
        first = self.report("first", timeout=30)
        self.assertEqual(ok(first["theme"]), "dark")
        self.assertTrue(first["dark"], "the page's colour scheme does not follow the same preference")

    def settings_portal(self, bus):
        """The stand-in settings portal on `bus`; skips the test when another portal has the name."""
        helper = pathlib.Path(harness.CONFIG["program"]).parent / "settings_portal"
        env = bus.apply(self.display.env())
        portal = subprocess.Popen([str(helper)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (portal.kill(), portal.wait(), portal.stdin.close(), portal.stdout.close()))
        state = portal.stdout.readline().strip()
        if state == "lost":
            self.skipTest("a settings portal of the desktop already runs on the test's bus")
        self.assertEqual(state, "ready")

        def say(scheme, value):
            portal.stdin.write(scheme + "\n")
            portal.stdin.flush()
            self.assertEqual(portal.stdout.readline().strip(), f"sent {value}")

        return say

    # The GTK theme keeps its light name (GNOME's Adwaita): the page's prefers-color-scheme, the
    # menu bar and the event follow the portal all the same.
    def test_a_change_of_the_desktop_colour_scheme_reaches_the_page(self):
        program = self.start(PAGE)
        self.assertFalse(self.report("first", timeout=30)["dark"])
        say = self.settings_portal(program.bus)
        for scheme, value in (("dark", 1), ("light", 2), ("dark", 1), ("none", 0)):
            say(scheme, value)
            changed = self.report("theme-changed", timeout=10)
            # No preference: the toolkit's own, light here.
            expected = "dark" if scheme == "dark" else "light"
            self.assertEqual((changed["payload"], changed["dark"]), (expected, expected == "dark"), scheme)
        # The same scheme again is no change.
        say("light", 2)
        time.sleep(1)
        self.assertEqual(self.server.take_all("theme-changed"), [])

    def test_the_desktop_colour_scheme_at_start_reaches_the_page(self):
        with harness.SessionBus(self.display.env()) as bus:
            say = self.settings_portal(bus)
            say("dark", 1)
            self.start(PAGE, bus=bus)
            first = self.report("first", timeout=30)
            # The portal answers after the page may have asked: the event then brings the change.
            if ok(first["theme"]) != "dark":
                first = self.report("theme-changed", timeout=10)
                self.assertEqual(first["payload"], "dark")
            self.assertTrue(first["dark"])


if __name__ == "__main__":
    harness.main()
