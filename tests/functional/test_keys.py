"""Editing keys reach a focused field in the page: the page sees them first, and the
menu's Undo acts only when the page leaves Ctrl+Z alone."""

import harness


class EditingKeysTest(harness.FunctionalTest):
    def open_field(self, page):
        program = self.start(page=page)
        ready = self.report("ready")
        self.assertTrue(ready["focused"])
        program.activate()
        # Click into the field so that it has the keyboard focus of the X server too.
        load_height = 840
        self.display.click(*program.page_to_screen(100, 50, load_height))
        return program

    def key(self, *keys):
        self.display.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        self.display.xdotool("type", "--delay", "30", text)

    def value(self, expected):
        try:
            return self.report("input", where=lambda r: r["value"] == expected, timeout=10)
        except AssertionError:
            seen = [r["value"] for r in self.server.take_all("input")]
            raise AssertionError(f"field never held {expected!r}; values seen: {seen}") from None

    def test_copy_paste_undo_redo_cut_act_on_the_focused_field(self):
        self.open_field("/keys.html")
        self.type("hello")
        self.value("hello")
        self.key("ctrl+a")
        self.key("ctrl+c")
        self.key("End")
        self.key("ctrl+v")
        self.value("hellohello")
        self.key("ctrl+z")
        self.value("hello")
        self.key("shift+ctrl+z")
        self.value("hellohello")
        self.key("ctrl+a")
        self.key("ctrl+x")
        self.value("")
        self.key("ctrl+v")
        self.key("ctrl+v")
        self.value("hellohellohellohello")
        self.type("!")
        self.value("hellohellohellohello!")
        # Each key acted once: no value ever jumped by two pastes at a time or was undone twice.
        values = [r["value"] for r in self.server.take_all("input")]
        self.assertNotIn("hellohellohellohellohellohello", values)
        # The page saw the keys before anything else acted on them.
        keys = {r["key"].lower() for r in self.server.take_all("key")}
        self.assertLessEqual({"a", "c", "v", "z", "x"}, keys)

    def test_page_that_handles_ctrl_z_keeps_its_text(self):
        self.open_field("/keys.html?prevent=z")
        self.type("abc")
        self.value("abc")
        self.key("ctrl+z")
        prevented = self.report("key", where=lambda r: r["key"].lower() == "z")
        self.assertTrue(prevented["prevented"])
        self.assertEqual(prevented["value"], "abc")
        self.type("!")
        self.value("abc!")
        values = [r["value"] for r in self.server.take_all("input")]
        self.assertNotIn("", values)


if __name__ == "__main__":
    harness.main()
