"""Drags over the web view with real XDND: a file dragged in from another application is the
host's (the page never sees it and is never replaced by the file); a link dragged within the
page stays the page's."""

import pathlib
import subprocess
import time

import harness


class DragTest(harness.FunctionalTest):
    def drag(self, start, end, steps=12):
        """Presses at `start`, moves to `end` in steps, lingers and releases."""
        x0, y0 = start
        x1, y1 = end
        self.display.xdotool("mousemove", "--sync", str(x0), str(y0))
        self.display.xdotool("mousedown", "1")
        for i in range(1, steps + 1):
            x = x0 + (x1 - x0) * i // steps
            y = y0 + (y1 - y0) * i // steps
            self.display.xdotool("mousemove", "--sync", str(x), str(y))
            time.sleep(0.05)
        for dx in (5, 10, 5):
            self.display.xdotool("mousemove", "--sync", str(x1 + dx), str(y1))
            time.sleep(0.15)
        self.display.xdotool("mouseup", "1")

    def start_drag_source(self, uri):
        helper = pathlib.Path(harness.CONFIG["program"]).parent / "drag_source"
        source = subprocess.Popen([str(helper), uri], env=self.display.env(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (source.terminate(), source.wait()))
        window = harness.wait_until(lambda: self.display.windows_of(source.pid), 10, 0.1, "the drag source")[0]
        x, y, width, height = self.display.geometry(window)
        return x + width // 2, y + height // 2

    def assert_page_stays(self, targets):
        self.server.take_all("alive")
        alive = self.report("alive", timeout=5)
        self.assertEqual(alive["id"], targets["id"], "the page was replaced")
        self.assertTrue(alive["href"].endswith("/drag.html"), alive["href"])

    def test_file_dragged_in_from_outside_is_the_hosts_and_the_page_never_sees_it(self):
        dropped = self.data_home / "drop me.txt"
        dropped.write_text("dropped\n")
        source = self.start_drag_source(dropped.as_uri())
        program = self.start(page="/drag.html")
        targets = self.report("targets")
        zone = program.page_to_screen(targets["zone"]["x"], targets["zone"]["y"], 840)

        self.drag(source, zone)

        drops = harness.wait_until(lambda: program.events("file-drag") and
                                   [e for e in program.events("file-drag") if e[1] == "drop"],
                                   10, 0.1, "the host's drop event")
        events = program.events("file-drag")
        self.assertEqual(events[0][1], "enter", events)
        self.assertEqual(events[0][4:], [str(dropped)], "the paths are known from enter on")
        self.assertEqual(drops[0][4:], [str(dropped)])
        # The drop position is in view coordinates, where the page's zone is.
        x, y = int(drops[0][2]), int(drops[0][3])
        self.assertLess(abs(x - targets["zone"]["x"]), 40, drops)
        self.assertLess(abs(y - targets["zone"]["y"]), 40, drops)
        self.assert_page_stays(targets)
        self.assertEqual(self.server.take_all("page-drag"), [])
        # The page learns of the file only through the host's events.
        enter = self.report("host-drag", where=lambda r: r["event"] == "corvane://drag-enter")
        self.assertEqual(enter["payload"]["paths"], [str(dropped)])
        drop = self.report("host-drag", where=lambda r: r["event"] == "corvane://drag-drop")
        self.assertEqual(drop["payload"]["paths"], [str(dropped)])
        self.assertEqual(drop["payload"]["position"], {"x": x, "y": y})

    def test_link_dragged_within_the_page_stays_the_pages(self):
        program = self.start(page="/drag.html")
        targets = self.report("targets")
        program.activate()
        link = program.page_to_screen(targets["link"]["x"], targets["link"]["y"], 840)
        zone = program.page_to_screen(targets["zone"]["x"], targets["zone"]["y"], 840)

        self.drag(link, zone)

        drop = self.report("page-drag", timeout=10, where=lambda r: r["type"] == "drop")
        self.assertIn("text/uri-list", drop["types"])
        self.assertTrue(drop["uris"].endswith("/opened.html?via=drag"), drop)
        self.assertEqual(program.events("file-drag"), [])
        self.assertEqual(self.server.take_all("host-drag"), [])
        self.assert_page_stays(targets)


if __name__ == "__main__":
    harness.main()
