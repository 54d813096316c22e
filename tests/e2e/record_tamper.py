#!/usr/bin/env python3
"""A relay on 127.0.0.1 between velgrade and velgrade-server that tampers
with answers, or requests, sent as sealed records.

usage: record_tamper.py PORT_FILE TARGET_PORT MODE_FILE
An answer whose content type is application/x-Velgrade-records is split
into its frames and changed as the first line of MODE_FILE says (read for
each connection); with the word "up" in front of the mode, a request of
that content type is changed instead (its Content-Length follows the
change, except for "cut", which ends the request there), and the answer
passes:
  pass             unchanged
  alter N          one byte inside frame N flipped
  drop N           frame N left out
  repeat N         frame N sent twice
  swap N           frames N and N+1 sent in each other's place
  cut N            the connection closed after N bytes of the frames
  last             the final frame left out
Other messages pass unchanged. The port is written to PORT_FILE."""
import os
import socket
import sys
import threading


def read_mode():
    try:
        with open(sys.argv[3]) as f:
            words = f.read().split()
    except OSError:
        words = []
    upload = bool(words) and words[0] == "up"
    if upload:
        words = words[1:]
    if not words:
        return (upload, "pass", 0)
    return (upload, words[0], int(words[1]) if len(words) > 1 else 0)


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def read_all(sock):
    chunks = []
    while True:
        data = sock.recv(1 << 20)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def split_frames(body):
    frames = []
    at = 0
    while at + 4 <= len(body):
        length = int.from_bytes(body[at:at + 4], "big")
        frames.append(body[at:at + 4 + length])
        at += 4 + length
    return frames, body[at:]


def tamper_frames(body, mode, n):
    frames, rest = split_frames(body)
    n = min(n, len(frames) - 1)
    if mode == "alter":
        frame = bytearray(frames[n])
        frame[len(frame) // 2] ^= 0x01
        frames[n] = bytes(frame)
    elif mode == "drop":
        del frames[n]
    elif mode == "repeat":
        frames.insert(n, frames[n])
    elif mode == "swap" and n + 1 < len(frames):
        frames[n], frames[n + 1] = frames[n + 1], frames[n]
    elif mode == "last":
        frames.pop()
    return b"".join(frames) + rest


def is_records(head):
    return b"application/x-velgrade-records" in head.lower()


def tamper(answer, mode, n):
    end = answer.find(b"\r\n\r\n")
    if end < 0 or not is_records(answer[:end]):
        return answer
    head, body = answer[:end + 4], answer[end + 4:]
    if mode == "cut":
        return head + body[:n]
    return head + tamper_frames(body, mode, n)


def read_request(sock):
    """The request's head and as much body as its Content-Length says."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data, b""
        data += chunk
    end = data.find(b"\r\n\r\n") + 4
    head, body = data[:end], data[end:]
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    chunks = [body]
    got = len(body)
    while got < length:
        chunk = sock.recv(1 << 20)
        if not chunk:
            break
        chunks.append(chunk)
        got += len(chunk)
    return head, b"".join(chunks)


def tamper_request(client, upstream, mode, n):
    head, body = read_request(client)
    if not is_records(head):
        upstream.sendall(head + body)
        return
    if mode == "cut":
        upstream.sendall(head + body[:n])
        upstream.shutdown(socket.SHUT_WR)
        return
    body = tamper_frames(body, mode, n)
    lines = [line for line in head.split(b"\r\n") if not line.lower().startswith(b"content-length:")]
    lines.insert(len(lines) - 2, b"Content-Length: %d" % len(body))
    upstream.sendall(b"\r\n".join(lines) + body)


def serve(client, target):
    upload, mode, n = read_mode()
    try:
        upstream = socket.create_connection(("127.0.0.1", target))
    except OSError:
        client.close()
        return
    try:
        if upload:
            tamper_request(client, upstream, mode, n)
            client.sendall(read_all(upstream))
        else:
            threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
            answer = read_all(upstream)
            client.sendall(tamper(answer, mode, n))
    except OSError:
        pass
    # shutdown, not only close: the thread still reading the request holds
    # the socket open otherwise.
    for sock in (client, upstream):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    target = int(sys.argv[2])
    with open(sys.argv[1] + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target), daemon=True).start()


if __name__ == "__main__":
    main()
