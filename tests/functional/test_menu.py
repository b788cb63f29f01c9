"""Menus and images built by a page of the application's own origin, in the real program: the
page's menu bar replaces the window's, its items' shortcuts and clicks reach the page's
channels, and images decode from real PNG files."""

import struct
import tempfile
import zlib

import harness

PAGE = "corvane://localhost/functional/menu.html"


def ok(result):
    assert "ok" in result, result
    return result["ok"]


def png(width, height, pixels):
    """An RGBA PNG of the given pixels (rows of (r, g, b, a))."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


class MenuTest(harness.FunctionalTest):
    def key(self, *keys):
        self.display.xdotool("key", "--clearmodifiers", *keys)

    def test_page_menu_bar_items_reach_the_page_and_images_decode(self):
        pixels = [[(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0)],
                  [(1, 2, 3, 4), (250, 251, 252, 253), (9, 8, 7, 6)]]
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = f"{folder.name}/picture.png"
        with open(path, "wb") as file:
            file.write(png(3, 2, pixels))

        program = self.start(f"{PAGE}?png={path}")
        ready = self.report("ready", timeout=30)
        self.assertIsInstance(ok(ready["fromBytes"]), int)
        self.assertEqual(ok(ready["bytesSize"]), {"width": 4, "height": 4})
        self.assertEqual(ok(ready["pathSize"]), {"width": 3, "height": 2})
        self.assertEqual(ok(ready["pathPixels"]), [v for row in pixels for pixel in row for v in pixel])
        self.assertEqual(ready["missing"], {"error": f"failed to read {path}.missing: No such file or directory"})
        self.assertEqual(ok(ready["hello"])[1], "hello")
        self.assertIsNone(ok(ready["setWindowMenu"]))
        self.assertEqual(ready["reserved"], {"error": "the id `__corvane_help_menu__` is reserved for the shell's own menus"})

        program.activate()
        # Give the page the keyboard focus of the X server too.
        self.display.click(*program.page_to_screen(600, 400, ready["inner"][1]))
        # The shortcuts of the page's items: the page leaves them alone, so the menu acts.
        self.key("ctrl+shift+k")
        self.assertEqual(self.report("activated", timeout=10)["id"], "hello")
        self.key("ctrl+shift+j")
        wrap = self.report("activated", timeout=10)
        self.assertEqual((wrap["id"], wrap["checked"]), ("wrap", {"ok": True}))
        # The shell's own Quit shortcut is gone with its menu bar: the program keeps running.
        self.key("ctrl+q")
        self.key("ctrl+shift+k")
        self.assertEqual(self.report("activated", timeout=10)["id"], "hello")
        self.assertIsNone(program.proc.poll())

        # A popup at a point of the page; a click on its item reaches the page.
        self.key("p")
        popup = self.report("popup", timeout=10)
        self.assertIn("ok", popup, popup)
        self.assertIsNone(popup["ok"])
        self.display.click(*program.page_to_screen(130, 110, ready["inner"][1]))
        self.assertEqual(self.report("activated", timeout=10)["id"], "popped")


if __name__ == "__main__":
    harness.main()
