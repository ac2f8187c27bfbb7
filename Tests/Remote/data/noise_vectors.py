#!/usr/bin/python3
"""Noise_IK_25519_ChaChaPoly_SHA256 messages made by python3-dissononce.

Reads a JSON list of cases from standard input; each case gives (in hex) the four
private keys si, ei (initiator), sr, er (responder), the prologue, the two handshake
payloads p1 and p2, and a list of transport plaintexts with their direction
("i2r" or "r2i"). Both sides run in dissononce; every message each side writes is
checked by the other side and printed, so a caller can compare its own bytes with
these byte for byte and open these messages with its own ciphers.
"""
import json
import sys

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.private import PrivateKey
from dissononce.extras.dh.dangerous.dh_nogen import NoGenDH
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.sha256 import SHA256Hash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState


def state(ephemeral):
    # The ephemeral key is fixed so that the messages are reproducible.
    dh = NoGenDH(X25519DH(), PrivateKey(bytes.fromhex(ephemeral)))
    return HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), SHA256Hash()), dh)


def pair(hexkey):
    return X25519DH().generate_keypair(PrivateKey(bytes.fromhex(hexkey)))


def run(case):
    si, sr = pair(case["si"]), pair(case["sr"])
    prologue = bytes.fromhex(case["prologue"])
    ini, res = state(case["ei"]), state(case["er"])
    ini.initialize(IKHandshakePattern(), True, prologue, s=si, rs=sr.public)
    res.initialize(IKHandshakePattern(), False, prologue, s=sr)
    m1 = bytearray()
    ini.write_message(bytes.fromhex(case["p1"]), m1)
    got = bytearray()
    res.read_message(bytes(m1), got)
    assert bytes(got) == bytes.fromhex(case["p1"])
    m2 = bytearray()
    res_pair = res.write_message(bytes.fromhex(case["p2"]), m2)
    got = bytearray()
    ini_pair = ini.read_message(bytes(m2), got)
    assert bytes(got) == bytes.fromhex(case["p2"])
    assert ini.symmetricstate.get_handshake_hash() == res.symmetricstate.get_handshake_hash()
    i_tx, i_rx = ini_pair
    r_rx, r_tx = res_pair
    out = []
    for item in case["transport"]:
        plain = bytes.fromhex(item["plain"])
        tx, rx = (i_tx, r_rx) if item["dir"] == "i2r" else (r_tx, i_rx)
        sealed = tx.encrypt_with_ad(b"", plain)
        assert rx.decrypt_with_ad(b"", sealed) == plain
        out.append(sealed.hex())
    return {
        "m1": bytes(m1).hex(),
        "m2": bytes(m2).hex(),
        "h": ini.symmetricstate.get_handshake_hash().hex(),
        "transport": out,
    }


json.dump([run(c) for c in json.load(sys.stdin)], sys.stdout)
