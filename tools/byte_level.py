"""The byte-level alphabet of BPE tokenizers: printable bytes stand for themselves, the others are
shifted past 255, so that every byte has a visible character."""


def byte_alphabet():
    """The character of each byte value 0..255, in byte order."""
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("\xa1"), ord("\xac") + 1)) + \
        list(range(ord("\xae"), ord("\xff") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return [chr(c) for _, c in sorted(zip(bs, cs))]
