#!/usr/bin/python3
"""Drives the server fixture's WebSocket echo with Debian's python3-websockets and prints
one line per check: "<name> ok" or "<name> FAIL <why>".
Usage: websocket_client.py <url> [<seconds>]: how long to wait for each answer (5 s when
not given); the test gives its deadline."""
import asyncio
import sys

import websockets
from websockets.exceptions import ConnectionClosed

URL = sys.argv[1]
WAIT = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0


def report(name, ok, why=""):
    print(f"{name} {'ok' if ok else 'FAIL ' + why}", flush=True)


async def refused(ws, send, name, code):
    await ws.send(send)
    try:
        await asyncio.wait_for(ws.recv(), WAIT)
        report(name, False, "answered instead of closing")
    except ConnectionClosed as e:
        got = e.rcvd.code if e.rcvd else None
        report(name, got == code, f"close code {got}")


async def main():
    async with websockets.connect(URL, max_size=None) as ws:
        report("no-subprotocol", ws.subprotocol is None, str(ws.subprotocol))
        for n in (0, 125, 126, 65535, 65536, 70000):
            text = "".join(chr(ord("a") + i % 26) for i in range(n))
            await ws.send(text)
            echo = await asyncio.wait_for(ws.recv(), WAIT)
            report(f"echo-{n}", echo == text, f"got {len(echo)} characters")
        pong = await ws.ping(b"tavro")
        try:
            await asyncio.wait_for(pong, WAIT)
            report("ping", True)
        except asyncio.TimeoutError:
            report("ping", False, "no pong")
    report("close", ws.close_code == 1000, str(ws.close_code))
    async with websockets.connect(URL, subprotocols=["chat"]) as ws:
        report("chat", ws.subprotocol == "chat", str(ws.subprotocol))
    async with websockets.connect(URL, subprotocols=["superchat"]) as ws:
        report("other-subprotocol", ws.subprotocol is None, str(ws.subprotocol))
    async with websockets.connect(URL) as ws:
        await refused(ws, b"binary", "binary-refused", 1003)
    async with websockets.connect(URL, max_size=None) as ws:
        await refused(ws, "x" * (1024 * 1024 + 1), "over-limit-refused", 1009)


asyncio.run(asyncio.wait_for(main(), 60))
