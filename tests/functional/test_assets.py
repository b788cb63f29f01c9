"""The embedded start page over the program's own `corvane` scheme."""

import harness
from harness import APP_ORIGIN

START_PAGE_BACKGROUND = (0x0f, 0x24, 0x17)


class AssetSchemeTest(harness.FunctionalTest):
    def test_every_path_answers_with_the_start_page_to_the_app_origin(self):
        self.start(page="/assets.html")
        answers = {a["path"]: a for a in self.report("assets")["answers"]}
        page = answers["/"]
        self.assertEqual(page["length"], 1997)
        self.assertIn("<title>Tandemora</title>", page["text"])
        self.assertIn("Connecting to your shared financial picture\u2026", page["text"])
        for path, answer in answers.items():
            with self.subTest(path=path):
                expected_type = "image/svg+xml" if path == "/logo.svg" else "text/html"
                self.assertEqual(
                    (answer.get("status"), answer.get("type"), answer.get("allowOrigin"), answer.get("text")),
                    (200, expected_type, APP_ORIGIN, page["text"]), answer.get("error"))

    def test_address_override_shows_the_start_page(self):
        for url in ("corvane://localhost/", "corvane://localhost/settings/profile"):
            with self.subTest(url=url):
                self.server.reset()
                program = self.start(url)
                window = program.wait_window()
                x, y, width, height = self.display.geometry(window)
                shot = self.data_home / "start-page.png"

                def painted():
                    self.display.screenshot(shot)
                    # A point of the page's background, away from the centred mark and text.
                    return self.display.pixel(shot, x + 40, y + (height - 840) + 40) == START_PAGE_BACKGROUND
                harness.wait_until(painted, 15, 0.5, "the start page's background")
                self.assertEqual(self.server.requests_for("/"), [])
                program.stop()


if __name__ == "__main__":
    harness.main()
