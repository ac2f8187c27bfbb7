#!/usr/bin/env python3
"""Turns ui_bench's JSON (--benchmark_format=json) into the frame cost of cached layers against drawing
every layer, per picture and device pixel ratio."""
import json
import sys

runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
for picture in ("heroFrame", "duplexFrame"):
    for dpr in (1, 2):
        cached = runs[f"{picture}/dpr:{dpr}/cached:1"]
        direct = runs[f"{picture}/dpr:{dpr}/cached:0"]
        print(f"{picture} {dpr}x: cached {cached:.0f} us, every layer {direct:.0f} us, ratio {cached / direct:.2f}")
