#!/usr/bin/env python3
"""Checks the Windows executable's subsystem and resources: the GUI
subsystem, the icon group 1 with the icons 2 to 7 (language 1033) holding the
six PNG images of assets/icon.ico in order, the version information and the
application manifest (resource 1 of each), and nothing else.

Usage: pe_resources.py path/to/zent-share.exe path/to/icon.ico
"""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def sections(pe):
    (offset,) = struct.unpack_from("<I", pe, 0x3C)
    assert pe[offset:offset + 4] == b"PE\0\0", "not a PE file"
    count, = struct.unpack_from("<H", pe, offset + 6)
    opt_size, = struct.unpack_from("<H", pe, offset + 20)
    opt = offset + 24
    subsystem, = struct.unpack_from("<H", pe, opt + 68)
    magic, = struct.unpack_from("<H", pe, opt)
    dirs = opt + (112 if magic == 0x20B else 96)
    rsrc_rva, _ = struct.unpack_from("<II", pe, dirs + 2 * 8)
    table = opt + opt_size
    out = []
    for i in range(count):
        name, vsize, rva, rawsize, rawptr = struct.unpack_from("<8sIIII", pe, table + 40 * i)
        out.append((rva, max(vsize, rawsize), rawptr))
    return subsystem, rsrc_rva, out


def main():
    pe = open(sys.argv[1], "rb").read()
    ico = open(sys.argv[2], "rb").read()
    subsystem, rsrc_rva, secs = sections(pe)

    def at(rva):
        for start, size, raw in secs:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(hex(rva))

    base = at(rsrc_rva)

    def entries(offset):
        named, ids = struct.unpack_from("<HH", pe, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", pe, base + offset + 16 + 8 * i)
            yield name, target

    found = {}
    for rtype, t in entries(0):
        for rid, r in entries(t & 0x7FFFFFFF):
            for lang, leaf in entries(r & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", pe, base + leaf)
                found[(rtype, rid, lang)] = pe[at(data_rva):at(data_rva) + size]

    errors = []
    if subsystem != 2:
        errors.append(f"subsystem {subsystem}, expected 2 (GUI)")
    expected = {(RT_GROUP_ICON, 1, 1033), (RT_VERSION, 1, 1033), (RT_MANIFEST, 1, 1033)} | {
        (RT_ICON, n, 1033) for n in range(2, 8)}
    if set(found) != expected:
        errors.append(f"resources {sorted(found)}, expected {sorted(expected)}")
    else:
        manifest = found[(RT_MANIFEST, 1, 1033)]
        for wanted in (b'level="asInvoker"', b">PerMonitorV2<", b">true</longPathAware>"):
            if wanted not in manifest:
                errors.append(f"the manifest lacks {wanted!r}")
        if "ZENT Share File".encode("utf-16-le") not in found[(RT_VERSION, 1, 1033)]:
            errors.append("the version information does not name the product")
        count, = struct.unpack_from("<H", ico, 4)
        group = found[(RT_GROUP_ICON, 1, 1033)]
        if struct.unpack_from("<HHH", group, 0) != (0, 1, 6) or count != 6:
            errors.append("icon group header")
        for i in range(6):
            w, h, _, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
            gw, gh, _, _, gplanes, gbits, gsize, gid = struct.unpack_from("<BBBBHHIH", group,
                                                                        6 + 14 * i)
            if (gw, gh, gplanes, gbits, gsize, gid) != (w, h, planes, bits, size, i + 2):
                errors.append(f"group entry {i}")
            if found[(RT_ICON, i + 2, 1033)] != ico[offset:offset + size]:
                errors.append(f"icon {i + 2} differs from the ICO's image {i}")
    if errors:
        print("pe_resources: " + "; ".join(errors))
        sys.exit(1)
    print("pe_resources: GUI subsystem, icon group 1 with icons 2-7, version information and "
          "manifest, language 1033")


if __name__ == "__main__":
    main()
