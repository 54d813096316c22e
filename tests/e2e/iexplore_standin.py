#!/usr/bin/env python3
"""A stand-in browser, registered as Internet Explorer in velgrade's registry
store ($VELGRADE_WINDIR/HKEY_CURRENT_USER.reg).

usage: iexplore_standin.py [OPTIONS...] [URL]
On start it writes the proxy it is configured for (the "ProxyServer" value)
to $STANDIN_OUT.proxy, then fetches the last argument (when it is a URL)
through that proxy and writes the page to $STANDIN_OUT.page (or the error
to $STANDIN_OUT.error). While the file $STANDIN_HOLD exists it keeps
running; then it exits with status 0."""
import os
import re
import sys
import time
import urllib.request


def proxy_server():
    path = os.path.join(os.environ["VELGRADE_WINDIR"], "HKEY_CURRENT_USER.reg")
    with open(path, encoding="utf-8", errors="replace") as hive:
        text = hive.read()
    section = text.split("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]", 1)
    found = re.search(r'^"ProxyServer"="([^"]*)"', section[-1], re.MULTILINE)
    return found.group(1) if found else ""


def http_proxy(server):
    for part in server.split(";"):
        if part.startswith("http="):
            return part[len("http="):]
    return server


def main():
    out = os.environ["STANDIN_OUT"]
    server = proxy_server()
    with open(out + ".proxy", "w", encoding="utf-8") as seen:
        seen.write(server + "\n")
    url = sys.argv[-1] if len(sys.argv) > 1 and sys.argv[-1].startswith("http") else ""
    if url:
        proxy = http_proxy(server)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://" + proxy}))
        try:
            with opener.open(url, timeout=30) as answer:
                page = answer.read()
            with open(out + ".page", "wb") as saved:
                saved.write(page)
        except OSError as error:
            with open(out + ".error", "w", encoding="utf-8") as failed:
                failed.write(str(error) + "\n")
    hold = os.environ.get("STANDIN_HOLD", "")
    while hold and os.path.exists(hold):
        time.sleep(0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())
