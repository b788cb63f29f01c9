"""What a browser tab gives the web application, the window gives it too: downloads that never
destroy a file, mail links handed to the desktop, permission prompts remembered per site, and
the browser's own keys."""

import os
import subprocess
import time

import harness


class BrowserTest(harness.FunctionalTest):
    def setUp(self):
        super().setUp()
        self.downloads = self.data_home / "Downloads here"
        self.downloads.mkdir()
        config = self.data_home / "config"
        config.mkdir(exist_ok=True)
        (config / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{self.downloads}"\n')

    def key(self, *keys):
        self.display.xdotool("key", "--clearmodifiers", *keys)

    def open_page(self, query="", port=harness.APP_PORT, bus=None):
        program = self.start(url=f"https://127.0.0.1:{port}/browser.html{query}", bus=bus)
        ready = self.report("ready", timeout=30)
        program.wait_window()
        return program, ready

    def click_page(self, program, x, y):
        program.activate()
        self.display.click(*program.page_to_screen(x, y, 840))

    def test_downloads_keep_existing_files_and_leave_nothing_unfinished(self):
        (self.downloads / "report.pdf").write_bytes(b"the user's own report")
        program, _ = self.open_page("?run=downloads")
        expected = {
            "report.pdf": b"the user's own report",
            "report (1).pdf": harness.Handler.file_bytes("report.pdf"),
            "report (2).pdf": harness.Handler.file_bytes("report.pdf"),
            "notes.txt": b"blob text",
            "data.bin": harness.Handler.file_bytes("data.bin"),
        }

        def names():
            return sorted(p.name for p in self.downloads.iterdir())
        try:
            harness.wait_until(lambda: names() == sorted(expected) and "broken.bin" in program.stderr(), 30)
        except AssertionError:
            raise AssertionError(f"the download folder holds {names()}") from None
        for name, data in expected.items():
            self.assertEqual((self.downloads / name).read_bytes(), data, name)
        self.assertIn("download of broken.bin failed", program.stderr())
        # The page stayed where it was: the octet-stream answer was saved, not shown.
        time.sleep(1)
        self.assertEqual([r["page"] for r in self.server.take_all("ready")], [])
        self.assertEqual(names(), sorted(expected))

    def test_mail_link_reaches_the_desktop_and_the_page_stays(self):
        program, _ = self.open_page("?go=nosuchscheme:thing&go=tel:4912345")
        self.report("still-here")
        stderr = program.stderr()
        self.assertIn("not opening nosuchscheme:thing: the window shows no nosuchscheme: addresses", stderr)
        self.assertIn("not opening tel:4912345: the page asked without the user's click", stderr)
        self.click_page(program, 200, 150)
        opened = harness.wait_until(program.opened, 10, what="the mail handler")
        self.assertEqual(opened[0]["args"], ["mailto:team@example.org?subject=hello"])
        time.sleep(1)
        # Neither the click nor the refused addresses replaced or reloaded the page.
        self.assertEqual(self.server.take_all("ready"), [])
        self.assertEqual(len(program.opened()), 1)

    def answer_prompt(self, program, ready, answer):
        """Clicks "Allow" or "Block" in the prompt above the page, found from how far the prompt
        pushed the page down."""
        shrunk = self.report("resize", where=lambda r: r["innerHeight"] < ready["innerHeight"])
        x, y, width, height = self.display.geometry(program.window)
        menu = height - ready["innerHeight"]
        prompt_bottom = height - shrunk["innerHeight"]
        button_x = x + width - (45 if answer == "Allow" else 120)
        program.activate()
        self.display.click(button_x, y + (menu + prompt_bottom) // 2)

    def test_permission_prompts_are_answered_and_remembered(self):
        cases = [  # (port, permission, answer, what the page gets)
            (harness.APP_PORT, "notifications", "Allow", "granted"),
            (harness.OTHER_PORT, "notifications", "Block", "denied"),
            (harness.APP_PORT, "geolocation", "Block", "denied"),
        ]
        with harness.SessionBus(os.environ.copy()) as bus:
            service = harness.StandInService("notification_service", bus)
            self.addCleanup(service.stop)
            for port, what, answer, outcome in cases:
                with self.subTest(port=port, what=what, answer=answer):
                    program, ready = self.open_page(f"?ask={what}", port, bus)
                    try:
                        self.click_page(program, 950, 600)
                        self.answer_prompt(program, ready, answer)
                        self.assertEqual(self.report("permission")["outcome"], outcome)
                        if what == "notifications" and outcome == "granted":
                            self.assertEqual(service.line(10), "notify\tHello from the page\ta test notification")
                    finally:
                        program.stop()
                    # The next run answers at once, with no prompt pushing the page down.
                    program, ready = self.open_page(f"?ask={what}", port, bus)
                    try:
                        self.click_page(program, 950, 600)
                        self.assertEqual(self.report("permission")["outcome"], outcome)
                        time.sleep(0.5)
                        self.assertEqual([r for r in self.server.take_all("resize")
                                          if r["innerHeight"] < ready["innerHeight"]], [])
                    finally:
                        program.stop()
            # Taken back from the command line: the site asks again.
            env = bus.apply(self.display.env())
            env["XDG_DATA_HOME"] = str(self.data_home / "data")
            forget = subprocess.run([harness.CONFIG["program"], "--forget-site-permissions",
                                     f"https://127.0.0.1:{harness.APP_PORT}"], env=env, capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual(forget.stdout, "Forgot 2 decisions; the site asks again next time.\n")
            program, ready = self.open_page("?ask=notifications", harness.APP_PORT, bus)
            self.click_page(program, 950, 600)
            self.answer_prompt(program, ready, "Block")
            self.assertEqual(self.report("permission")["outcome"], "denied")

    def test_find_zoom_and_back_keys(self):
        program, ready = self.open_page()
        self.assertEqual(ready["innerWidth"], 1200)
        self.click_page(program, 950, 600)
        self.key("ctrl+f")
        self.display.xdotool("type", "--delay", "30", "ZEBRA")
        self.key("Return")
        self.assertEqual(self.report("selection", where=lambda r: r["text"].lower() == "zebra")["text"], "zebra")
        self.key("Escape")
        self.key("ctrl+plus")
        zoomed = self.report("resize", where=lambda r: r["innerWidth"] < 1200)
        self.assertAlmostEqual(zoomed["innerWidth"], 1200 / 1.1, delta=1.5)
        self.click_page(program, 700, 150)
        self.assertEqual(self.report("ready")["page"], "second")
        self.key("alt+Left")
        back = self.report("ready")
        self.assertEqual(back["page"], "first")
        # The zoom is the site's: the next run opens it zoomed.
        program.stop()
        _, ready = self.open_page()
        self.assertEqual(ready["innerWidth"], zoomed["innerWidth"])


if __name__ == "__main__":
    harness.main()
