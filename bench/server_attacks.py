#!/usr/bin/env python3
"""Attacks on velgrade-server and velgrade-admin serve-enrollment by peers
without any credential, on 127.0.0.1, each for a bounded time.

usage: server_attacks.py MODE PORT SECONDS [SOURCE_ADDRESS]
  handshakes  new half-open handshakes (a fresh TLS client hello under a new
              context identifier each time) from 32 threads
  trickle     1,100 connections that send a request head and then one body
              byte every 5 s
  bodies      30 connections that announce 16 MiB and send 15 MiB of body
              quickly, then one byte every 2 s
  idle        1,100 connections that send nothing
  enroll-slow one connection to the enrollment service sending one byte every
              1.5 s
Prints one line: the mode and how many connections or requests it made."""
import os
import resource
import socket
import ssl
import sys
import threading
import time

mode, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
source = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.2"
deadline = time.time() + seconds
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def connect():
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    return s


def client_hello():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def token_message(token):
    head = ("POST /velgrade HTTP/1.0\r\nContent-Type: application/x-Velgrade\r\n"
            "Content-Length: %d\r\n\r\n" % len(token)).encode()
    return head + token


def handshakes():
    hello = client_hello()
    count = [0]
    lock = threading.Lock()

    def flood():
        while time.time() < deadline:
            # version 1, INIT, from the initiator, a new context identifier
            token = bytes([1, 1, 1]) + os.urandom(16) + hello
            try:
                s = connect()
                s.sendall(token_message(token))
                while s.recv(65536):
                    pass
                s.close()
            except OSError:
                time.sleep(0.01)
            with lock:
                count[0] += 1

    threads = [threading.Thread(target=flood) for _ in range(32)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return count[0]


def hold(count, head, step, pause):
    """Opens count connections sending head, then step every pause seconds."""
    held = []
    for _ in range(count):
        if time.time() >= deadline:
            break
        try:
            s = connect()
            s.setblocking(False)
            if head:
                s.send(head)
            held.append(s)
        except OSError:
            time.sleep(0.01)
    while time.time() < deadline:
        time.sleep(min(pause, max(0, deadline - time.time())))
        for s in held:
            try:
                if step:
                    s.send(step)
            except OSError:
                pass
    for s in held:
        s.close()
    return len(held)


def bodies():
    head = (b"POST /velgrade HTTP/1.0\r\nContent-Type: application/x-Velgrade\r\n"
            b"Content-Length: 16777216\r\n\r\n")
    held = []
    chunk = b"x" * (1 << 20)
    for _ in range(30):
        try:
            s = connect()
            s.sendall(head)
            s.settimeout(2)
            for _ in range(15):
                s.sendall(chunk)
            held.append(s)
        except OSError:
            pass
    while time.time() < deadline:
        time.sleep(min(2, max(0, deadline - time.time())))
        for s in held:
            try:
                s.send(b"x")
            except OSError:
                pass
    for s in held:
        s.close()
    return len(held)


if mode == "handshakes":
    made = handshakes()
elif mode == "trickle":
    made = hold(1100, b"POST /velgrade HTTP/1.0\r\nContent-Type: application/x-Velgrade\r\n"
                b"Content-Length: 1000\r\n\r\n", b"x", 5)
elif mode == "bodies":
    made = bodies()
elif mode == "idle":
    made = hold(1100, b"", b"", 1)
elif mode == "enroll-slow":
    made = hold(1, b"x", b"x", 1.5)
else:
    sys.exit("unknown mode " + mode)
print("%s: %d" % (mode, made))
