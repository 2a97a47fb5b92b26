"""A loopback stand-in for the account back end of the benchmark build: the
"login" action answers the reply file, every other action the back end's
refusal, and any GET (resources, lookups, probes) 404."""
import http.server
import sys

PORT = 18479


class Handler(http.server.BaseHTTPRequestHandler):
    def _answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        if self.headers.get("X-User-Act") == "login":
            self._answer(200, REPLY)
        else:
            self._answer(200, b'{"result":"error","message":"Invalid action"}')

    def do_GET(self):
        self._answer(404, b"{}")

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        REPLY = f.read()
    http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
