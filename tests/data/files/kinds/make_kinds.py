#!/usr/bin/python3
"""Writes small files of the kinds the file-kind tests sniff, beside this script.

Each file is laid out by hand after its format's header (standard library only), small but whole
enough that `file --mime-type` names the same kind. Run it again after changing it; the outputs
are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def cpio_newc(members, magic=b"070701"):
    out = b""
    for ino, (name, data) in enumerate(members + [("TRAILER!!!", b"")], 1):
        nm = name.encode() + b"\0"
        fields = [ino, 0o100644, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(nm), 0]
        out = pad4(out + magic + b"".join(b"%08X" % v for v in fields) + nm) + pad4(data)
    return out + b"\0" * (-len(out) % 512)


def cpio_odc(members):
    out = b""
    for ino, (name, data) in enumerate(members + [("TRAILER!!!", b"")], 1):
        nm = name.encode() + b"\0"
        out += (b"070707" + b"%06o" % 0 + b"%06o" % ino + b"%06o" % 0o100644 + b"%06o" % 0 * 2 +
                b"%06o" % 1 + b"%06o" % 0 + b"%011o" % 0 + b"%06o" % len(nm) +
                b"%011o" % len(data) + nm + data)
    return out


def cpio_binary(members, order):
    out = b""
    for ino, (name, data) in enumerate(members + [("TRAILER!!!", b"")], 1):
        nm = name.encode() + b"\0"
        out += struct.pack(order + "13H", 0o70707, 0, ino, 0o100644, 0, 0, 1, 0, 0, 0, len(nm), 0,
                           len(data))
        out += nm + b"\0" * (len(nm) % 2) + data + b"\0" * (len(data) % 2)
    return out


def ms_cab(name, data):
    entry = struct.pack("<IIHHHH", len(data), 0, 0, 0x5A21, 0, 0x20) + name + b"\0"
    files_at = 36 + 8
    data_at = files_at + len(entry)
    block = struct.pack("<IHH", 0, len(data), len(data)) + data
    total = data_at + len(block)
    header = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, total, 0, files_at, 0, 3, 1, 1, 1, 0, 0, 0)
    folder = struct.pack("<IHH", data_at, 1, 0)
    return header + folder + entry + block


def sfnt(tags):
    n = len(tags)
    power = 1 << (n.bit_length() - 1)
    out = struct.pack(">IHHHH", 0x00010000, n, power * 16, power.bit_length() - 1, n * 16 - power * 16)
    at = 12 + 16 * n
    for tag in tags:
        out += tag + struct.pack(">III", 0, at, 16)
        at += 16
    return out + b"\0" * 16 * n


def eot(font):
    names = b""
    for s in ("Kinds", "Regular", "Version 1.0", "Kinds Regular"):
        u = s.encode("utf-16le")
        names += struct.pack("<HH", 0, len(u)) + u
    names += struct.pack("<H", 0)  # padding, then no root string
    fixed = (struct.pack("<III", len(font), 0x00020001, 0) + b"\0" * 10 + bytes([1, 0]) +
             struct.pack("<IHH", 400, 0, 0x504C) + b"\0" * 24 + struct.pack("<I", 0) + b"\0" * 16)
    body = fixed + names + font
    return struct.pack("<I", 4 + len(body)) + body


def ogg_page(packet, serial):
    lacing = [255] * (len(packet) // 255) + [len(packet) % 255]
    return (b"OggS" + bytes([0, 2]) + b"\0" * 8 + struct.pack("<III", serial, 0, 0) +
            bytes([len(lacing)]) + bytes(lacing) + packet)


THEORA = b"\x80theora" + bytes([3, 2, 1]) + b"\0" * 35
VORBIS = b"\x01vorbis" + b"\0" * 23
SKELETON = b"fishead\0" + b"\0" * 56


def main():
    members = [("notes.txt", b"hello cpio\n")]
    write("newc.cpio", cpio_newc(members))
    write("odc.cpio", cpio_odc(members))
    write("little.cpio", cpio_binary(members, "<"))
    write("big.cpio", cpio_binary(members, ">"))
    write("ms.cab", ms_cab(b"notes.txt", b"hello cabinet\n"))
    write("installshield.cab", b"ISc(" + struct.pack("<IIIII", 0x0100600C, 0, 0x200, 0, 0) +
          b"\0" * 492)
    write("tables.ttf", sfnt([b"cmap", b"head", b"hhea"]))
    write("font.eot", eot(sfnt([b"cmap", b"head"])))
    write("clip.rm", b".RMF" + struct.pack(">IHII", 18, 0, 0, 2) + b"PROP" + struct.pack(">IH", 50, 0)
          + b"\0" * 44)
    write("picture.xcf", b"gimp xcf v011\0" + struct.pack(">III", 16, 16, 0) + b"\0" * 64)
    write("theora.ogv", ogg_page(THEORA, 1) + ogg_page(VORBIS, 2))
    write("vorbis_first.ogv", ogg_page(VORBIS, 2) + ogg_page(THEORA, 1))
    write("skeleton.ogv", ogg_page(SKELETON, 3) + ogg_page(THEORA, 1) + ogg_page(VORBIS, 2))
    write("vorbis.ogg", ogg_page(VORBIS, 2))
    # A GTK icon cache opens with version 1.0 (00 01 00 00) and offsets, not a table directory.
    write("icon-theme.cache", struct.pack(">HHIII", 1, 0, 12, 160, 11) + b"\xff" * 44)


if __name__ == "__main__":
    main()
