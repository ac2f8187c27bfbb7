#!/usr/bin/env python3
"""Turns support_archive_bench's JSON (--benchmark_format=json) into the About screen's archive of
seven 5 MB logs against zip -j run by hand on the same files."""
import json
import sys

runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
road = runs["aboutScreenRoad/iterations:5/real_time"]
hand = runs["zipByHand/iterations:5/real_time"]
print(f"support archive of 7 x 5 MB: {road:.0f} ms, zip -j by hand {hand:.0f} ms, ratio {road / hand:.2f}")
