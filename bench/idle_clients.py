#!/usr/bin/env python3
"""Benchmark load client: opens COUNT connections to 127.0.0.1:PORT (TLS clients, verifying
nothing, when the third argument is "tls"), sends one byte on each and waits for it to come back
(so every relay is fully set up and has carried data), then holds them all idle. Prints
"ready N" when all are idle; ends when standard input closes."""
import asyncio
import resource
import ssl
import sys

TLS = None
if len(sys.argv) > 3 and sys.argv[3] == "tls":
    TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    TLS.check_hostname = False
    TLS.verify_mode = ssl.CERT_NONE


async def one(port, held, gate):
    async with gate:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, ssl=TLS), 30)
        writer.write(b"x")
        await writer.drain()
        if await asyncio.wait_for(reader.readexactly(1), 30) != b"x":
            raise RuntimeError("wrong byte back")
        held.append(writer)


async def main(port, count):
    held, gate = [], asyncio.Semaphore(200)
    await asyncio.gather(*(one(port, held, gate) for _ in range(count)))
    print("ready", len(held), flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
