#!/usr/bin/python3
"""A loopback HTTP(S) server for the download tests.

Usage: loopback_server.py FOLDER [CERT KEY]. Prints the port it listens on, then serves:
  /file/NAME?type=T     FOLDER/NAME with Content-Type T (default image/png)
  /status/N             an empty answer with status N
  /loop                 a redirect to itself
  /redirect?to=URL      a redirect to URL
  /slow                 headers, then nothing for a minute
  /big?size=N[&chunked=1]  N bytes, with a length or chunked
"""
import http.server
import os
import socketserver
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", ctype="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = url.path.strip("/").split("/", 1)
        route = parts[0]
        if route == "file":
            name = os.path.basename(parts[1])
            with open(os.path.join(self.server.folder, name), "rb") as f:
                self.answer(200, f.read(), query.get("type", "image/png"))
        elif route == "status":
            self.answer(int(parts[1]), b"no", "text/html")
        elif route == "loop":
            self.answer(302, headers=[("Location", "/loop")])
        elif route == "redirect":
            self.answer(302, headers=[("Location", query["to"])])
        elif route == "slow":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
        elif route == "big":
            size = int(query["size"])
            chunked = query.get("chunked") == "1"
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"\0" * 65536
            try:
                while size > 0:
                    n = min(size, len(block))
                    if chunked:
                        self.wfile.write(b"%x\r\n" % n + block[:n] + b"\r\n")
                    else:
                        self.wfile.write(block[:n])
                    size -= n
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.answer(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up (refused certificates, cancels) are the point


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.folder = sys.argv[1]
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
