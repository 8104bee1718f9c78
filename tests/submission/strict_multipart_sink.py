#!/usr/bin/python3
"""A report server whose multipart parser enforces RFC 2046: aiohttp's.

Prints the port it listens on (127.0.0.1), then one JSON line per POST: the
content type and each part (name and content in base64), or the parser's
refusal as "error". A parsed report is answered 200 "ok", a refused one 400
with the refusal. Runs until killed.
"""

import asyncio
import base64
import json
import sys

from aiohttp import web


def report(line):
    sys.stdout.write(json.dumps(line) + "\n")
    sys.stdout.flush()


async def take(request):
    try:
        reader = await request.multipart()
        parts = []
        async for part in reader:
            content = await part.read()
            parts.append({"name": part.name, "base64": base64.b64encode(content).decode("ascii")})
    except Exception as refusal:  # aiohttp raises ValueError, AssertionError, ...
        report({"contentType": request.headers.get("Content-Type", ""), "error": repr(refusal)})
        return web.Response(status=400, text=repr(refusal))
    report({"contentType": request.headers.get("Content-Type", ""), "parts": parts})
    return web.Response(text="ok")


async def serve():
    application = web.Application(client_max_size=256 * 1024 * 1024)
    application.router.add_post("/{tail:.*}", take)
    runner = web.AppRunner(application)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    print(site._server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


asyncio.run(serve())
