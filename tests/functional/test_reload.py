"""The window loads its page again: by itself once a server that could not be reached answers
(but not after a certificate error, which is an answer), and on F5 or Ctrl+R when the page
leaves the key alone."""

import pathlib
import socket
import ssl
import threading
import time

import harness

FAILURE = "[tandemora-desktop] could not load "


class CountingTlsServer:
    """Loopback TLS with the test certificate, which the program trusts for 127.0.0.1 only:
    counts the connections and answers nothing."""

    def __init__(self, tls_dir):
        tls_dir = pathlib.Path(tls_dir)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(tls_dir / "chain.pem", tls_dir / "leaf.key")
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self._connections = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self._connections += 1
            try:
                with self.context.wrap_socket(conn, server_side=True):
                    pass
            except OSError:
                pass

    def connections(self):
        with self.lock:
            return self._connections

    def stop(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


class ReloadTest(harness.FunctionalTest):
    def failure_lines(self, program):
        return [line for line in program.stderr().splitlines() if line.startswith(FAILURE)]

    def wait_failure_line(self, program):
        return harness.wait_until(lambda: self.failure_lines(program), 20, 0.1, "the failure's line")[0]

    def test_page_loads_by_itself_once_its_server_answers(self):
        # The port is the kernel's pick, held bound but not listening until the server comes: a
        # connection to it is refused, and the kernel cannot pick it again as a connection's own
        # (ephemeral) port, which would connect the program to itself ("unexpected TLS handshake
        # packet"). A fixed port can be in use on a busy machine.
        placeholder = socket.socket()
        placeholder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        placeholder.bind(("127.0.0.1", 0))
        self.addCleanup(placeholder.close)
        late_port = placeholder.getsockname()[1]
        address = f"https://127.0.0.1:{late_port}/reload.html"
        program = self.start(url=address)
        line = self.wait_failure_line(program)
        self.assertTrue(line.startswith(f"{FAILURE}{address}: "), line)
        self.assertTrue(line.endswith("; loading it again once it can be reached"), line)
        self.assertIn("Connection refused", line)
        # The view shows its error page meanwhile; the first retries fail quietly.
        time.sleep(3)
        placeholder.close()
        server = harness.PageServer(harness.CONFIG["tls_dir"], ports=(late_port,)).start()
        self.addCleanup(server.stop)
        # Retried 2 s after the failure, then 4 s after that: the page is there within seconds,
        # with no key pressed.
        loaded = server.wait_report("loaded", timeout=30)
        self.assertEqual(loaded["count"], 1)
        self.assertEqual(self.failure_lines(program), [line])

    def test_certificate_error_is_shown_and_not_retried(self):
        tls = CountingTlsServer(harness.CONFIG["tls_dir"])
        self.addCleanup(tls.stop)
        address = f"https://localhost:{tls.port}/"
        program = self.start(url=address)
        line = self.wait_failure_line(program)
        self.assertEqual(line, f"{FAILURE}{address}: Unacceptable TLS certificate")
        tried = tls.connections()
        self.assertGreater(tried, 0)
        # Longer than the first retry's delay (2 s): nobody comes back.
        time.sleep(5)
        self.assertEqual(tls.connections(), tried)
        self.assertEqual(self.failure_lines(program), [line])

    def test_f5_and_ctrl_r_reload_unless_the_page_keeps_the_key(self):
        # The page keeps F5 to itself on its first load only.
        program = self.start(page="/reload.html?prevent=F5")
        self.assertEqual(self.report("loaded")["count"], 1)
        program.activate()
        self.display.click(*program.page_to_screen(300, 300, 840))
        self.display.xdotool("key", "--clearmodifiers", "F5")
        self.assertTrue(self.report("key")["prevented"])
        self.display.xdotool("key", "--clearmodifiers", "ctrl+r")
        # The second load, not the third: F5 did nothing on the first.
        self.assertEqual(self.report("loaded")["count"], 2)
        self.display.xdotool("key", "--clearmodifiers", "F5")
        self.assertEqual(self.report("loaded")["count"], 3)
        self.assertEqual(self.failure_lines(program), [])

if __name__ == "__main__":
    harness.main()
