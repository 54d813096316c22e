"""Protected requests from several users at once, each user through their own
velgrade: usage: load_users.py SITE COUNT PROXY_PORT... [--progress FILE]

Each user sends COUNT requests one after the other (GET SITE/uUSER/rN) and
checks that the page of that path came back. Prints "ok N failed M seconds S"
and the first failures; with --progress, the number of requests done so far
is written to FILE every 50 requests (so a script can act half-way)."""
import sys
import threading
import time
import urllib.request

MARKER = b"MARKER-7c1e-CLEAR-PAGE"


def main():
    args = sys.argv[1:]
    progress = None
    if "--progress" in args:
        at = args.index("--progress")
        progress = args[at + 1]
        del args[at:at + 2]
    site, count, ports = args[0], int(args[1]), args[2:]
    lock = threading.Lock()
    state = {"ok": 0, "failed": 0, "errors": []}

    def done(good, error=None):
        with lock:
            state["ok" if good else "failed"] += 1
            if error and len(state["errors"]) < 5:
                state["errors"].append(error)
            total = state["ok"] + state["failed"]
            if progress and total % 50 == 0:
                with open(progress + ".tmp", "w") as out:
                    out.write(str(total))
                import os
                os.replace(progress + ".tmp", progress)

    def user(number, port):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:%s" % port}))
        for i in range(count):
            path = "/u%d/r%d" % (number, i)
            try:
                with opener.open(site + path, timeout=30) as answer:
                    body = answer.read()
                good = MARKER + b" " + path.encode() in body
                done(good, None if good else "%s: unexpected page %r" % (path, body[:200]))
            except Exception as failure:  # every kind of failure is counted
                done(False, "%s: %s" % (path, failure))

    started = time.monotonic()
    threads = [threading.Thread(target=user, args=(n, port)) for n, port in enumerate(ports)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("ok %d failed %d seconds %.2f" % (state["ok"], state["failed"], time.monotonic() - started))
    for error in state["errors"]:
        print("  " + error)


if __name__ == "__main__":
    main()
