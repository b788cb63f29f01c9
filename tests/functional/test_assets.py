"""The embedded start page over the program's own `corvane` scheme."""

import harness
from harness import APP_PORT, OTHER_PORT

START_PAGE_BACKGROUND = (0x0f, 0x24, 0x17)


class AssetSchemeTest(harness.FunctionalTest):
    def test_every_path_answers_with_the_start_page_to_the_window_origin_only(self):
        other = f"https://127.0.0.1:{OTHER_PORT}/assets.html"
        self.start(page=f"/assets.html?then={other}")
        answers = {a["path"]: a for a in self.report("assets", where=lambda r: r["_port"] == APP_PORT)["answers"]}
        # The page the program embeds, compressed at build time, comes back unchanged.
        page = answers["/"]
        embedded = (harness.SOURCE_ROOT / "src/webview/index.html").read_bytes()
        self.assertEqual(page.get("length"), len(embedded), page)
        self.assertEqual(page["text"], embedded.decode())
        self.assertIn("<title>Tandemora</title>", page["text"])
        for path, answer in answers.items():
            with self.subTest(path=path):
                expected_type = "image/svg+xml" if path == "/logo.svg" else "text/html"
                self.assertEqual((answer.get("status"), answer.get("type"), answer.get("text")),
                                 (200, expected_type, page["text"]), answer.get("error"))

        # The window was created on the app origin: a page of another origin that the window
        # navigates to is refused every answer, since they allow the window's origin only.
        refused = self.report("assets", where=lambda r: r["_port"] == OTHER_PORT)["answers"]
        self.assertEqual([a["path"] for a in refused if "error" not in a], [])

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
