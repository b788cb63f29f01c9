"""How the web view draws and what confines it: the start page painted promptly on a machine
without a GPU (as Xvfb is), and the web process inside its sandbox."""

import time

import harness

# The embedded start page's background, #0f2417.
START_PAGE_BACKGROUND = (0x0F, 0x24, 0x17)


class RenderingTest(harness.FunctionalTest):
    def view_pixels(self, program, points):
        """RGB at page points (CSS pixels from the view's top-left) on a fresh screenshot."""
        window = program.window or program.wait_window()
        shot = self.data_home / f"shot-{time.monotonic_ns()}.png"
        self.display.screenshot(shot)
        wx, wy, _, height = self.display.geometry(window)
        menu_bar = height - 840
        return [self.display.pixel(shot, wx + x, wy + menu_bar + y) for x, y in points]

    def test_start_page_is_painted_within_a_few_seconds(self):
        started = time.monotonic()
        program = self.start("corvane://localhost/")
        program.wait_window()
        # Corners of the view, away from the page's centred content.
        points = [(40, 40), (1160, 40), (40, 800), (1160, 800)]

        def painted():
            pixels = self.view_pixels(program, points)
            return all(max(abs(a - b) for a, b in zip(p, START_PAGE_BACKGROUND)) <= 3 for p in pixels) and pixels

        try:
            harness.wait_until(painted, 6, 0.2, "the start page's background in the view")
        except AssertionError:
            raise AssertionError(f"not painted within 6 s; view shows {self.view_pixels(program, points)}") from None
        print(f"\nstart page painted {time.monotonic() - started:.1f} s after the start", flush=True)

    def test_web_process_runs_in_its_sandbox(self):
        program = self.start()
        self.report("load")
        stderr = program.stderr()
        if "web process sandbox off" in stderr:
            self.skipTest(f"this machine cannot build the sandbox: {stderr.strip()}")
        names = [name for _, name in program.process_tree()]
        self.assertIn("WebKitWebProces", names)
        self.assertGreaterEqual(names.count("bwrap"), 1, names)


if __name__ == "__main__":
    harness.main()
