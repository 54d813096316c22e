#!/usr/bin/env python3
"""A web site for the automatic proxy configuration test, on 127.0.0.1.

usage: pac_origin.py PORT_FILE [CERT KEY]
Every GET is answered with a small page naming the scheme it came over
("PLAIN-PAGE-MARK" or "TLS-PAGE-MARK"); with CERT and KEY the site speaks
HTTPS. Each request line is printed to standard output. The port is written
to PORT_FILE once the server listens."""
import http.server
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    mark = b"PLAIN-PAGE-MARK"

    def do_GET(self):
        print(self.requestline, flush=True)
        body = b"<html><body>" + self.mark + b"</body></html>\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 4:
        Handler.mark = b"TLS-PAGE-MARK"
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(sys.argv[1] + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


main()
