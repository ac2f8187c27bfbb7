#!/usr/bin/env python3
"""Writes printer status answers with Python's json module, one file per case.

Usage: make_status_fixtures.py OUTPUT_DIR

The reader under test must agree with a writer that nobody here wrote: Python
keeps True/False apart from 1/0, writes integers of any size exactly, writes
fractions with a decimal point, and by default writes NaN and Infinity (which
are not JSON at all).
"""
import json
import os
import sys

FULL = {
    "sn": "a1b2c3d4e5f6",
    "proto": 5,
    "ip": "192.0.2.40",
    "host": "vantrel-e5f6.local",
    "fw": "3.1.0",
    "pg": 12873,
    "ready": 1,
    "est": "0x00C1",
    "eid": "7a03",
    "mf": 0,
    "jst": 2,
    "jid": 4021,
    "jvia": "remote",
    "jend": "",
    "jpg": 2,
    "jpgs": 5,
    "jown": "ann",
    "jname": "Quarterly report.pdf",
    "juser": "ann",
    "jq": [
        {"u": "bo", "n": "scan.png", "p": 1, "via": "usb", "id": 4022, "t": 9, "k": 1},
        {"u": "cy", "n": "letter.docx", "p": 2, "via": "remote", "id": 4023, "t": 0, "k": 0},
    ],
    "jqn": 3,
    "name": "Front desk",
    "cal": [150, -75],
    "dnet": "DIRECT-VANTREL-E5F7",
    "dupx": 1,
    "tray": 0,
    "jflip": 0,
    "jerr": 0,
    "rssi": -58,
    "ch": 6,
    "weak": 0,
    "ap": 0,
    "up": 86461,
    "ssid": "office",
    "ota": 0,
    "otap": 0,
    "rm": 1,
    "rml": 2,
    "rme": 14,
    "rid": "r-7f3a",
}

CASES = {
    "full": FULL,
    "full_indented": (FULL, {"indent": 2, "sort_keys": True}),
    "full_unicode_escaped": (dict(FULL, name="Büro ☃ 打印机", ssid="café\n\t"), {"ensure_ascii": True}),
    "full_unicode_raw": (dict(FULL, name="Büro ☃ 打印机", ssid="café\n\t"), {"ensure_ascii": False}),
    "booleans": {
        "ready": True, "jerr": False, "dupx": True, "tray": True, "weak": True, "ap": True,
        "rm": True, "ota": True, "otap": True, "pg": True, "jqn": True,
        "jq": [{"usb": True, "k": True, "p": True}],
        "cal": [True, False],
    },
    "ones_and_zeros": {
        "ready": 1, "jerr": 0, "dupx": 1, "tray": 1.0, "weak": 0.5, "ap": -1, "rm": 0,
        "jq": [{"usb": 1, "k": 1}, {"usb": 0, "via": "usb", "k": 0}],
    },
    "large_integers": {
        "pg": 2**32 - 1, "jid": 2**32, "up": 2**63, "rme": 2**64 + 5,
        "proto": 2**64, "rssi": -(2**63), "ch": -(2**70), "rml": 2**63 - 1,
        "ota": 2**31 - 1, "otap": 10**30, "jqn": 10**30,
        "jq": [{"p": 2**32 - 1, "id": 2**40, "t": -(2**31)}],
    },
    "ota_too_large": {"ota": 2**31},
    "fractions": {
        "pg": 12.9, "mf": 3.99, "jst": -0.5, "proto": 4.7, "rssi": -61.9, "otap": 99.99,
        "ota": -1.5, "cal": [2.5, -1.5], "up": 1e3, "jflip": 1.5e1, "rm": 0.25, "jqn": 2.5,
    },
    "missing": {},
    "mistyped": {
        "sn": 123, "fw": None, "pg": "42", "ready": "1", "est": 17, "eid": None,
        "jq": {"u": "x"}, "cal": "1,2", "rm": "1", "jqn": "5", "name": ["x"],
        "ota": "1", "otap": None, "proto": "5", "host": {"h": 1}, "up": [100],
    },
    "queue_with_strays": {"jq": [{"u": "a", "p": 2}, 7, "text", None, [1, 2], {"n": "b"}, True]},
}

NOT_JSON = {
    "nan": {"pg": float("nan")},
    "infinity": {"up": float("inf")},
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, case in CASES.items():
        value, options = case if isinstance(case, tuple) else (case, {})
        with open(os.path.join(out, name + ".json"), "w", encoding="utf-8") as f:
            f.write(json.dumps(value, **options))
    for name, value in NOT_JSON.items():
        with open(os.path.join(out, "notjson_" + name + ".json"), "w", encoding="utf-8") as f:
            f.write(json.dumps(value))  # allow_nan is on by default
    with open(os.path.join(out, "array.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps([FULL]))


if __name__ == "__main__":
    main()
