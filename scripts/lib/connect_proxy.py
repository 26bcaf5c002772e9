#!/usr/bin/env python3
"""A small forward proxy on loopback for the Windows end-to-end runs.

    connect_proxy.py PORT_FILE LOG_FILE --route NAME:PORT=ADDRESS:PORT ...
                     [--tls NAME:PORT=ADDRESS:PORT --cert CERT.pem --key KEY.pem]

Listens on 127.0.0.1 (a free port, written to PORT_FILE) and knows only the routes it is
given: a request for NAME:PORT goes to ADDRESS:PORT, and anything else is refused (502), so
those names resolve for this proxy alone. Plain requests in absolute form ("GET http://NAME:
PORT/path") are passed on in origin form; a CONNECT to a --route target is tunnelled as it
is; a CONNECT to a --tls target is answered by the proxy itself, which ends TLS with CERT and
KEY and passes the plain stream on (an HTTPS origin in front of a plain server). Every
request line is appended to LOG_FILE. Runs until killed.
"""
import argparse
import os
import socket
import socketserver
import ssl
import sys
import threading

HEAD_CAP = 64 * 1024


def parse_routes(entries):
    routes = {}
    for entry in entries or []:
        name, _, target = entry.partition("=")
        host, _, port = target.rpartition(":")
        routes[name.lower()] = (host, int(port))
    return routes


def pipe(a, b):
    """Copies both ways until either side ends."""
    def one_way(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    other = threading.Thread(target=one_way, args=(b, a), daemon=True)
    other.start()
    one_way(a, b)
    other.join()


class Handler(socketserver.BaseRequestHandler):
    def read_head(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(4096)
            if not chunk or len(data) > HEAD_CAP:
                return None, b""
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        return head.decode("latin-1").split("\r\n"), rest

    def refuse(self, why):
        self.server.note("refused: " + why)
        self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")

    def handle(self):
        lines, rest = self.read_head()
        if not lines:
            return
        method, target, version = (lines[0].split(" ") + ["", ""])[:3]
        self.server.note(lines[0])
        if method == "CONNECT":
            key = target.lower()
            if key in self.server.tls:
                return self.terminate_tls(self.server.tls[key])
            if key not in self.server.routes:
                return self.refuse(target)
            upstream = socket.create_connection(self.server.routes[key])
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            return pipe(self.request, upstream)
        if not target.lower().startswith("http://"):
            return self.refuse(target)
        authority, slash, path = target[len("http://"):].partition("/")
        key = authority.lower() if ":" in authority else authority.lower() + ":80"
        if key not in self.server.routes:
            return self.refuse(target)
        upstream = socket.create_connection(self.server.routes[key])
        headers = [h for h in lines[1:]
                   if not h.lower().startswith(("proxy-", "connection:", "keep-alive:"))]
        head = "\r\n".join(["%s %s %s" % (method, slash + path, version)] + headers +
                           ["Connection: close", "", ""])
        upstream.sendall(head.encode("latin-1") + rest)
        pipe(self.request, upstream)

    def terminate_tls(self, target):
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        try:
            secure = self.server.context.wrap_socket(self.request, server_side=True)
        except (OSError, ssl.SSLError) as e:
            self.server.note("TLS handshake failed: %s" % e)
            return
        upstream = socket.create_connection(target)
        pipe(secure, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, routes, tls, context, log):
        super().__init__(("127.0.0.1", 0), Handler)
        self.routes, self.tls, self.context = routes, tls, context
        self.log_lock = threading.Lock()
        self.log = log

    def note(self, line):
        with self.log_lock, open(self.log, "a", encoding="utf-8") as out:
            out.write(line + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port_file")
    parser.add_argument("log_file")
    parser.add_argument("--route", action="append")
    parser.add_argument("--tls", action="append")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    context = None
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    server = Server(parse_routes(args.route), parse_routes(args.tls), context, args.log_file)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
