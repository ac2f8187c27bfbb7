#!/usr/bin/env python3
"""Our transport cipher against OpenSSL's ChaCha20-Poly1305, from remote_bench's JSON.

Usage: remote_bench --benchmark_format=json > out.json; python3 ratios.py out.json
Prints, per message size, MB/s of each and the ratio of our time per byte to OpenSSL's.
"""
import json
import sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
speed = {}
for r in runs:
    name, size = r["name"].split("/")[:2]
    speed[(name, int(size))] = r["bytes_per_second"] / 1e6
for size in sorted({s for _, s in speed}):
    ours, ref = speed[("BM_NoiseSeal", size)], speed[("BM_OpenSslSeal", size)]
    opened = speed.get(("BM_NoiseOpen", size), 0)
    print(f"{size:6d} B  seal {ours:8.1f} MB/s  open {opened:8.1f} MB/s  OpenSSL {ref:8.1f} MB/s  "
          f"time ratio {ref / ours:5.2f}x")
