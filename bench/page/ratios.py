#!/usr/bin/env python3
"""Each stage's cost per A4 page as a multiple of the memcpy of the same gray page.

    build/release/bench/page/page_bench --benchmark_format=json > page.json
    python3 bench/page/ratios.py page.json
"""
import json
import sys


def main() -> None:
    with open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin as f:
        runs = json.load(f)["benchmarks"]
    # With repetitions, take the medians; otherwise the single runs.
    aggregated = any(r.get("run_type") == "aggregate" for r in runs)
    rows = [r for r in runs if not aggregated or r.get("aggregate_name") == "median"]
    memcpy = {r["label"]: r["real_time"] for r in rows if r["name"].startswith("BM_MemcpyGrayPage")}
    print(f"{'stage':44} {'page':7} {'ms/page':>9} {'x memcpy':>9}  counters")
    for r in rows:
        name = r["run_name"]
        kind = r["label"]
        ms = r["real_time"] if r["time_unit"] == "ms" else r["real_time"] / 1e6
        extra = "  ".join(f"{k}={r[k]:.1f}" for k in ("peak_heap_MiB", "first_page_heap_MiB", "coded_KiB", "zlib_KiB") if k in r)
        print(f"{name:44} {kind:7} {ms:9.2f} {ms / memcpy[kind]:9.2f}  {extra}")

    # The window's sheet preview against the encoder on the same page and darkness.
    encode = {r["run_name"].split("/", 1)[1]: r["real_time"] for r in rows if r["name"].startswith("BM_WholePage")}
    previews = [r for r in rows if r["name"].startswith("BM_SheetPreview")]
    if previews:
        print(f"\n{'preview':44} {'page':7} {'ms/page':>9} {'x encode':>9}")
    for r in previews:
        args = r["run_name"].split("/", 1)[1]
        if args in encode:
            print(f"{r['run_name']:44} {r['label']:6} {r['real_time']:9.2f} {r['real_time'] / encode[args]:9.2f}")


if __name__ == "__main__":
    main()
