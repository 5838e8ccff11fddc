#!/usr/bin/python3
"""A loopback HTTP(S) file server for the download tests.

Serves --root as static files on 127.0.0.1 and a free port, which it prints on the first line of
standard output. Besides plain files it answers:
  /stall/N      a 200 with a content-length of 1000000, N bytes of body, then silence
  /drip/MS      a 200 with a content-length of 1000000, then one byte of body every MS ms
  /nolength/N   N bytes of body without a content-length header
  /redirect/P   a 302 to /P
  /endless/P    a chunked body without a content-length that goes on until the client hangs up
                (or 64 MiB have gone out)
  /huge/P       a content-length of 10^12, then the same body as /endless/P
  /slow/P       the file /P in pieces of 64 KiB, 10 ms apart
  GET http://any.host/path   (a proxy-style request) is served as /path
With --tls CERT KEY it speaks HTTPS with that certificate.
"""
import argparse
import functools
import http.server
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith(("http://", "https://")):
            self.path = urllib.parse.urlsplit(self.path).path or "/"
        if self.path.startswith("/stall/"):
            n = int(self.path.split("/")[2])
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * n)
            self.wfile.flush()
            time.sleep(600)
            return
        if self.path.startswith("/drip/"):
            pause = int(self.path.split("/")[2]) / 1000
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                for _ in range(1000000):
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    time.sleep(pause)
            except OSError:
                pass  # the client hung up
            return
        if self.path.startswith("/slow/"):
            path = self.translate_path(self.path[len("/slow"):])
            try:
                with open(path, "rb") as f:
                    body = f.read()
            except OSError:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for i in range(0, len(body), 65536):
                self.wfile.write(body[i:i + 65536])
                self.wfile.flush()
                time.sleep(0.01)
            return
        if self.path.startswith(("/endless/", "/huge/")):
            self.send_endless(chunked=self.path.startswith("/endless/"))
            return
        if self.path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", self.path[len("/redirect"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/nolength/"):
            n = int(self.path.split("/")[2])
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"y" * n)
            self.close_connection = True
            return
        super().do_GET()

    def send_endless(self, chunked):
        piece = b"z" * 65536
        self.close_connection = True
        if chunked:
            self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(10**12))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for _ in range(1024):
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            pass  # the client stopped reading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--tls", nargs=2)
    args = ap.parse_args()
    handler = functools.partial(Handler, directory=args.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
