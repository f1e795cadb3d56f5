#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1 for the update tests.

Usage: https_server.py FOLDER CERT KEY PORT_FILE
Listens on a port the system picks, writes its number and a line feed to PORT_FILE once it
listens, and serves until it is killed. A request for
/redirect-http/NAME answers a redirect to the plain http address of NAME, and /redirect/NAME
one to its https address.
"""
import http.server
import os
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        for prefix, scheme in (("/redirect-http/", "http"), ("/redirect/", "https")):
            if self.path.startswith(prefix):
                port = self.server.server_address[1]
                self.send_response(302)
                self.send_header("Location", f"{scheme}://127.0.0.1:{port}/{self.path[len(prefix):]}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        super().do_GET()


def main():
    folder, cert, key, port_file = sys.argv[1:5]
    os.chdir(folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # Whole or not at all: the test reads the file as soon as it is there.
    with open(port_file + ".part", "w") as f:
        f.write(f"{server.server_address[1]}\n")
    os.rename(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
