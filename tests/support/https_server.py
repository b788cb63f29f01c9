#!/usr/bin/python3
"""A small HTTPS server on 127.0.0.1 for unit tests of the HTTP client and the updater.

Usage: https_server.py <tls dir> <document root>
Makes a throwaway CA and a leaf certificate for 127.0.0.1 with openssl in <tls dir> (ca.pem is
what the test build trusts), then prints the port on one line and serves until killed.

Routes:
  /files/<name>          the file from the document root (404 if missing)
  /status/<code>         that status with a short body
  /redirect?to=<url>     302 to <url>
  /bytes?n=<n>[&chunked] n bytes of 'x', with Content-Length unless chunked
  /headers               the request headers as JSON
  /stall?after=<n>       headers and n body bytes of a longer body, then nothing
  /silent                reads the request and never answers
"""
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_certificates(directory):
    os.makedirs(directory, exist_ok=True)
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=directory, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Tandemora unit-test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(directory, "leaf.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = url.path
        if path.startswith("/files/"):
            name = os.path.basename(urllib.parse.unquote(path[len("/files/"):]))
            full = os.path.join(self.server.document_root, name)
            if not os.path.isfile(full):
                return self.send_body(404, b"no such file")
            with open(full, "rb") as f:
                return self.send_body(200, f.read())
        if path.startswith("/status/"):
            status = int(path[len("/status/"):])
            if status == 204:
                self.send_response(204)
                self.end_headers()
                return
            return self.send_body(status, b"status body")
        if path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/bytes":
            n = int(query["n"][0])
            self.send_response(200)
            if "chunked" in query:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                left = n
                while left:
                    size = min(left, 65536)
                    self.wfile.write(b"%x\r\n" % size + b"x" * size + b"\r\n")
                    left -= size
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(n))
                self.end_headers()
                left = n
                while left:
                    size = min(left, 65536)
                    self.wfile.write(b"x" * size)
                    left -= size
            return
        if path == "/headers":
            headers = {k.lower(): v for k, v in self.headers.items()}
            return self.send_body(200, json.dumps(headers).encode(), "application/json")
        if path == "/stall":
            after = int(query.get("after", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(after + 100))
            self.end_headers()
            self.wfile.write(b"x" * after)
            self.wfile.flush()
            time.sleep(3600)
            return
        if path == "/silent":
            time.sleep(3600)
            return
        self.send_body(404, b"unknown route")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def main():
    tls_dir, document_root = sys.argv[1], sys.argv[2]
    make_certificates(tls_dir)
    server = Server(("127.0.0.1", 0), Handler)
    server.document_root = document_root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(tls_dir, "leaf.pem"), os.path.join(tls_dir, "leaf.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    # The test that started us may die without stopping us: end with our parent.
    parent = os.getppid()
    def watch_parent():
        while os.getppid() == parent:
            time.sleep(1)
        os._exit(0)
    threading.Thread(target=watch_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
