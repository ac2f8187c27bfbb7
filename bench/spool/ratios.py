#!/usr/bin/env python3
"""The spool hand-over's time per document as a multiple of the plain loopback file copy.

    build/release/bench/spool/spool_bench --benchmark_format=json > spool.json
    python3 bench/spool/ratios.py spool.json
"""
import json
import sys


def main() -> None:
    with open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin as f:
        runs = json.load(f)["benchmarks"]
    aggregated = any(r.get("run_type") == "aggregate" for r in runs)
    rows = [r for r in runs if not aggregated or r.get("aggregate_name") == "median"]
    size = lambda r: int(r["run_name"].split("/")[1])
    reference = {size(r): r["real_time"] for r in rows if r["label"] == "reference"}
    print(f"{'document':>10} {'spool ms':>10} {'reference ms':>13} {'ratio':>7} {'spool MB/s':>11}")
    for r in rows:
        if r["label"] != "spool":
            continue
        s = size(r)
        print(f"{s >> 20:>7} MiB {r['real_time']:10.1f} {reference[s]:13.1f} {r['real_time'] / reference[s]:7.2f} "
              f"{r['bytes_per_second'] / 1e6:11.0f}")


if __name__ == "__main__":
    main()
