#!/usr/bin/env python3
"""A second, independent implementation of the form cipher, used once to
compute the known-answer vectors pasted into connect/form_cipher_test.cc.

Run: python3 tools/form_cipher_reference.py
It prints each vector's output as a C++ string of hexadecimal digits. It is not part of the build.
"""


def key_schedule(key):
    n = len(key)
    t = [key[i % n] for i in range(256)]
    for i in range(256):
        t[i] ^= (key[(256 - i) % n] * key[i % n] * i) & 0xFF
    if t[255] == 0:
        t[255] = 1
    return t


class Generator:
    def __init__(self, key, encipher=True):
        self.t = key_schedule(key)
        self.pos = 0
        acc = 0
        for b in self.t:
            acc ^= b
        self.acc = acc
        self.encipher = encipher

    def step(self, b):
        t = self.t
        i = self.pos
        d = t[i]
        r = t[(i + 123) & 0xFF] ^ t[d] ^ d ^ b ^ self.acc
        f = b if self.encipher else r
        self.acc = (f + self.acc) & 0xFF
        j = 255 - i
        v = t[t[j]] ^ t[j] ^ f
        t[j] = v
        t[v] ^= self.acc
        self.pos = (i + 1) & 0xFF
        return r


def main_generator(key_a, encipher):
    q = Generator(key_a, encipher)
    q.acc ^= 0x0A
    for j in range(256):
        q.t[j] ^= 10 % (q.t[255 - j] + j)
    return q


def encipher(data, key_a, key_b):
    q = main_generator(key_a, True)
    p = Generator(key_b, True)
    out = [q.step(p.step(key_b[k % 10])) for k in range(10)]
    out += [q.step(b) for b in data]
    return bytes(out)


def decipher(data, key_a, key_b):
    q = main_generator(key_a, False)
    p = Generator(key_b, True)
    for k in range(10):
        if q.step(data[k]) != p.step(key_b[k % 10]):
            return None
    return bytes(q.step(b) for b in data[10:])


def t255_is_zero(key):
    n = len(key)
    t = [key[i % n] for i in range(256)]
    for i in range(256):
        t[i] ^= (key[(256 - i) % n] * key[i % n] * i) & 0xFF
    return t[255] == 0


def find_zero_t255_key():
    # A 13-character printable key whose schedule leaves T[255] at 0, so the
    # vector exercises the fix-up to 1. Only i = 255 writes T[255]:
    # T[255] = K[8] ^ (K[1] * K[8] * 255 mod 256), which is 0 exactly when
    # K[8] * (K[1] + 1) is a multiple of 256; search printable K[1], K[8].
    for k1 in range(0x20, 0x7F):
        for k8 in range(0x20, 0x7F):
            key = bytearray(b"zero-t255-key")
            key[1], key[8] = k1, k8
            if t255_is_zero(bytes(key)):
                return bytes(key)
    return None


def c_hex(bs):
    text = bs.hex()
    return "\n".join('"%s"' % text[i:i + 64] for i in range(0, len(text), 64))


def c_string(bs):
    return '"' + "".join(
        chr(b) if 0x20 <= b < 0x7F and chr(b) not in '"\\' else "\\x%02x" % b
        for b in bs) + '"'


VECTORS = [
    (b"example-key-A", b"example-kB", b""),
    (b"example-key-A", b"example-kB",
     b"search_method=by_host&host=nas1.qt.localhost"),
    (b"~!@#$%^&*()_+", b" `{}|:<>?[", b"search_method=by_host&host=a.qt.localhost"),
    (b"example-key-A", b"example-kB", bytes(range(256)) * 2),
]

if __name__ == "__main__":
    zero_key = find_zero_t255_key()
    assert zero_key is not None
    VECTORS.append((zero_key, b"example-kB", b"abc"))
    for key_a, key_b, data in VECTORS:
        out = encipher(data, key_a, key_b)
        assert len(out) == len(data) + 10
        assert decipher(out, key_a, key_b) == data
        shown = c_string(data) if len(data) < 100 else "<bytes 0..255 twice>"
        print("// key A %s, key B %s, data %s" % (c_string(key_a), c_string(key_b), shown))
        print(c_hex(out) if out else '""')
