#!/usr/bin/env python3
"""The Office converter against soffice run directly, from office_bench's JSON.

    build/release/bench/office/office_bench --benchmark_format=json > office.json
    python3 bench/office/ratios.py office.json

Each converter run (plain or macro road, cold or warm profile) is set against the direct
`soffice --convert-to pdf` on the same kind of profile; the target is at most 1.1x.
"""
import json
import sys


def main() -> None:
    with open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin as f:
        runs = json.load(f)["benchmarks"]
    # With repetitions, take the medians; otherwise the single runs.
    if any(r.get("run_type") == "aggregate" for r in runs):
        runs = [r for r in runs if r.get("aggregate_name") == "median"]
    direct = {}
    for r in runs:
        if r["name"].startswith("BM_DirectConvert"):
            direct[r["label"]] = r["real_time"]
    print(f"{'run':44} {'profile':8} {'ms':>8} {'x direct':>9}")
    for r in runs:
        label = r.get("label", "")
        profile = label.split()[0] if label else ""
        ms = r["real_time"]
        if r["name"].startswith("BM_CancelLatency"):
            print(f"{'cancel latency (flag to return)':44} {'warm':8} {ms:8.0f}")
            continue
        ratio = ms / direct[profile] if profile in direct else float("nan")
        print(f"{r['run_name']:44} {profile:8} {ms:8.0f} {ratio:9.2f}")


if __name__ == "__main__":
    main()
