"""The main window as the page and the X server see it: size, minimum, centring, the user
agent, the address override and refused new windows."""

import time

import harness
from harness import APP_ORIGIN, OTHER_PORT, SCREEN, USER_AGENT


class MainWindowTest(harness.FunctionalTest):
    def test_opens_at_1200_by_840_centred_and_keeps_900_by_640_minimum(self):
        program = self.start()
        load = self.report("load")
        self.assertEqual((load["innerWidth"], load["innerHeight"]), (1200, 840))
        window = program.wait_window()
        x, y, width, height = self.display.geometry(window)
        self.assertEqual(width, 1200)
        # The menu bar sits inside the window on Linux: the window is taller by its height.
        menu_bar = height - 840
        self.assertTrue(0 <= menu_bar < 80, f"window height {height}")
        # Centred on the 1920x1080 screen. openbox puts its frame where the program asked for
        # the window and moves the client area by the frame's border and title bar, so allow
        # for the frame (a window placed by openbox alone would sit in the top-left corner).
        left, right, top, bottom = self.display.frame_extents(window)
        where = (x, y, width, height, (left, right, top, bottom))
        self.assertLessEqual(abs(x + width / 2 - SCREEN[0] / 2), 2 * (left + right) + 2, where)
        self.assertLessEqual(abs(y + height / 2 - SCREEN[1] / 2), 2 * (top + bottom) + 2, where)

        # Asked for 500x300, the window stops at the minimum; then it grows again.
        self.resize_and_expect(window, (500, 300), (900, 640))
        self.assertEqual(self.display.geometry(window)[2:], (900, 640 + menu_bar))
        self.resize_and_expect(window, (1000, 700 + menu_bar), (1000, 700))

    def resize_and_expect(self, window, request, viewport):
        self.server.take_all("resize")
        self.display.xdotool("windowsize", str(window), str(request[0]), str(request[1]))
        try:
            self.report("resize", timeout=10, where=lambda r: (r["innerWidth"], r["innerHeight"]) == viewport)
        except AssertionError:
            seen = [(r["innerWidth"], r["innerHeight"]) for r in self.server.take_all("resize")]
            raise AssertionError(f"the page never saw {viewport}; it saw {seen}") from None
        time.sleep(0.3)
        later = {(r["innerWidth"], r["innerHeight"]) for r in self.server.take_all("resize")}
        self.assertLessEqual(later, {viewport})

    def test_user_agent_replaces_the_default_for_the_page_and_every_request(self):
        self.assertEqual(len(USER_AGENT), 117)
        self.start()
        load = self.report("load")
        self.assertEqual(load["userAgent"], USER_AGENT)
        self.assertTrue(load["subscript"])
        requests = self.server.requests_for("/")
        paths = {r.path.split("?")[0] for r in requests}
        self.assertLessEqual({"/", "/report.js", "/ua-sub.js", "/ua-image.png", "/ua-fetch.txt", "/report"},
                             paths)
        for request in requests:
            self.assertEqual(request.headers.get("User-Agent"), USER_AGENT, request.path)

    def test_address_override(self):
        default = f"{APP_ORIGIN}/"
        other = f"https://127.0.0.1:{OTHER_PORT}"
        cases = [
            ("unset", harness.UNSET, default),
            ("empty", "", default),
            ("host and port without a scheme", f"127.0.0.1:{OTHER_PORT}/index.html", default),
            ("host name without a scheme", "localhost/index.html", default),
            ("not valid Unicode", f"{other}/".encode() + b"\xff\xfe", default),
            ("development address with port, path and query", f"{other}/index.html?dev=1",
             f"{other}/index.html?dev=1"),
            ("spaces and dot segments are handled by the URL parser", f"  {other}/dev/../index.html \t",
             f"{other}/index.html"),
        ]
        for name, value, expected in cases:
            with self.subTest(name):
                self.server.reset()
                program = self.start(value)
                load = self.report("load")
                self.assertEqual(load["href"], expected)
                self.assertEqual(load["_port"], int(expected.split(":")[2].split("/")[0]))
                program.stop()
                self.assertNotIn("TANDEMORA_DESKTOP_URL", program.stderr())

    def test_window_open_yields_null_and_opens_nothing(self):
        program = self.start(page="/open.html")
        result = self.report("open")
        self.assertEqual(result["nulls"], [True, True, True, True])
        self.assertTrue(result["stillHere"])
        self.assertEqual(len(self.display.windows_of(program.proc.pid)), 1)
        self.assertEqual(self.server.requests_for("/opened.html"), [])
        self.assertEqual(self.server.take_all("opened"), [])

    def test_new_window_requests_are_refused_and_the_page_stays(self):
        # The target="_blank" link points at the app's own corvane: scheme: a link-interception
        # script that sends other origins to the browser leaves it alone, and a load of it
        # would visibly replace this page with the start page.
        clicks = [
            ("Control-click on a plain link", "plain", ["keydown", "ctrl"], "1", ["keyup", "ctrl"]),
            ("Shift-click on a plain link", "plain", ["keydown", "shift"], "1", ["keyup", "shift"]),
            ("middle click on a plain link", "plain", [], "2", []),
            ("click on a target=_blank link", "blank", [], "1", []),
        ]
        for name, link, before, button, after in clicks:
            with self.subTest(name):
                self.server.reset()
                program = self.start(page="/newwindow.html")
                links = self.report("links")
                program.activate()
                x, y = program.page_to_screen(links[link]["x"], links[link]["y"], 840)
                self.display.xdotool("mousemove", "--sync", str(x), str(y))
                if before:
                    self.display.xdotool(*before)
                self.display.xdotool("click", button)
                if after:
                    self.display.xdotool(*after)
                time.sleep(1.5)
                self.server.take_all("alive")
                alive = self.report("alive", timeout=5)
                self.assertEqual(alive["id"], links["id"], "the page was replaced")
                self.assertTrue(alive["href"].endswith("/newwindow.html"), alive["href"])
                self.assertEqual(len(self.display.windows_of(program.proc.pid)), 1)
                self.assertEqual(self.server.requests_for("/opened.html"), [])
                self.assertEqual(self.server.take_all("opened"), [])
                program.stop()


if __name__ == "__main__":
    harness.main()
