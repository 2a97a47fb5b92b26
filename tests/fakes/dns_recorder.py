#!/usr/bin/env python3
"""A name server on 127.0.0.1:53 (UDP and TCP) that answers every query with
REFUSED and writes the queried name and type, one line each, to the file
named by its argument. scripts/lib/isolated.sh points resolv.conf here inside
a private network namespace, so a suite that looks a name up fails fast and
is named instead of reaching the host's resolver.

Prints "ready" once both sockets listen; ends on SIGTERM."""
import signal
import socket
import struct
import sys
import threading


def question(message):
    """The queried name and type of one DNS message, or None."""
    try:
        labels, at = [], 12
        while message[at]:
            size = message[at]
            labels.append(message[at + 1:at + 1 + size].decode(errors="replace"))
            at += 1 + size
        qtype = struct.unpack("!H", message[at + 1:at + 3])[0]
        return ".".join(labels) + " type " + str(qtype), at + 5
    except (IndexError, struct.error):
        return None


def refusal(message, end):
    flags = struct.unpack("!H", message[2:4])[0]
    header = message[:2] + struct.pack("!HHHHH", 0x8000 | (flags & 0x7900) | 5, 1, 0, 0, 0)
    return header + message[12:end]


def main():
    log = open(sys.argv[1], "a", buffering=1)
    lock = threading.Lock()

    def record(message):
        found = question(message)
        if found is None:
            return None
        with lock:
            log.write(found[0] + "\n")
        return refusal(message, found[1])

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 53))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("127.0.0.1", 53))
    tcp.listen(16)

    def serve_udp():
        while True:
            message, peer = udp.recvfrom(4096)
            answer = record(message)
            if answer:
                udp.sendto(answer, peer)

    def serve_tcp():
        while True:
            conn, _ = tcp.accept()
            with conn:
                try:
                    size = struct.unpack("!H", conn.recv(2))[0]
                    answer = record(conn.recv(size))
                    if answer:
                        conn.sendall(struct.pack("!H", len(answer)) + answer)
                except (OSError, struct.error):
                    pass

    for serve in (serve_udp, serve_tcp):
        threading.Thread(target=serve, daemon=True).start()
    print("ready", flush=True)
    signal.sigwait([signal.SIGTERM, signal.SIGINT])
    return 0


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
    sys.exit(main())
