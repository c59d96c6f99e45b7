#!/usr/bin/python3
"""Writes the seed corpus of fuzz/dbf_fuzz.cc into tests/dbf/corpus/.

Each seed is a table file, optionally followed by the marker b"\\n@@MEMO@@\\n"
and its memo file (the input format of the fuzz target). The tables are
built byte by byte here, independently of the engine: small valid tables of
each kind (0x03, 0x04, 0x83 with a dBase III .dbt, 0x8B with a dBase IV
.dbt, 0xF5 and 0x30 with an .fpt) and damaged variants of them. Every seed
stays under 4 KB. The files are committed; run this again only to change
them:  /usr/bin/python3 tests/fuzz/make_dbf_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "dbf", "corpus")
MARKER = b"\n@@MEMO@@\n"


def cp(text):
    return text.encode("cp1251")


def table(version, fields, records, flags=0, header_length=None,
          record_length=None, count=None, eof=True, vfp=False):
    """fields: (name, type, width, decimals); records: raw record bodies
    (deletion byte first)."""
    desc = b""
    for name, ftype, width, dec in fields:
        d = bytearray(32)
        d[0:len(name)] = name.encode("ascii")
        d[11] = ord(ftype)
        # C widths above 255 keep their high byte in the decimals byte.
        d[16] = width & 0xFF
        d[17] = width >> 8 if ftype == "C" else dec
        desc += bytes(d)
    area = desc + b"\x0D" + (b"\x00" * 263 if vfp else b"")
    hl = 32 + len(area) if header_length is None else header_length
    rl = 1 + sum(w for _, _, w, _ in fields) if record_length is None \
        else record_length
    n = len(records) if count is None else count
    head = struct.pack("<B3BIHH", version, 24, 6, 11, n, hl, rl)
    head += b"\x00" * 16 + bytes([flags]) + b"\x00" * 3
    body = b"".join(records)
    return head + area + body + (b"\x1A" if eof else b"")


def rec(*values, deleted=False):
    return (b"*" if deleted else b" ") + b"".join(values)


def c(text, width):
    b = cp(text) if isinstance(text, str) else text
    return b[:width].ljust(width, b" ")


def n(text, width):
    b = text.encode("ascii") if isinstance(text, str) else text
    return b[:width].rjust(width, b" ")


def block_ref(block):
    return n(str(block) if block else "", 10)


# Memo files --------------------------------------------------------------

def dbt3(memos):
    """dBase III: 512-byte blocks, text then 0x1A 0x1A."""
    blocks = []
    for text in memos:
        data = text + b"\x1A\x1A"
        data += b"\x00" * (-len(data) % 512)
        blocks.append(data)
    next_free = 1 + sum(len(b) // 512 for b in blocks)
    head = struct.pack("<II", next_free, 0) + b"SEED".ljust(8, b"\x00")
    return head.ljust(512, b"\x00") + b"".join(blocks)


def dbt4(memos, block_size=64):
    """dBase IV: block size from the header, 8-byte block headers."""
    out = []
    for text in memos:
        data = b"\xFF\xFF\x08\x00" + struct.pack("<I", len(text) + 8) + text
        data += b"\x00" * (-len(data) % block_size)
        out.append(data)
    used = 1 + sum(len(b) // block_size for b in out)
    head = struct.pack("<II", used, 0) + b"SEED".ljust(8, b"\x00")
    head += b"\x00\x00\x02\x01" + struct.pack("<I", block_size)
    return head.ljust(block_size, b"\x00") + b"".join(out)


def fpt(memos, block_size=64, kinds=None):
    """FoxPro: 512-byte header, big-endian block headers."""
    out = []
    for i, text in enumerate(memos):
        kind = 1 if kinds is None else kinds[i]
        data = struct.pack(">II", kind, len(text)) + text
        data += b"\x00" * (-len(data) % block_size)
        out.append(data)
    first = 512 // block_size
    next_free = first + sum(len(b) // block_size for b in out)
    head = struct.pack(">II", next_free, block_size)
    return head.ljust(512, b"\x00") + b"".join(out)


def with_memo(tbl, memo):
    return tbl + MARKER + memo


# Seeds -------------------------------------------------------------------

WATER = [("INN", "C", 12, 0), ("NAME", "C", 40, 0), ("TIP", "C", 2, 0),
         ("BVU", "C", 4, 0), ("DAT", "C", 8, 0)]
WATER_RECS = [
    rec(c("7701234567", 12), c("ООО «Водоканал»", 40), c("ЮЛ", 2),
        c("1203", 4), c("20240115", 8)),
    rec(c("500100732259", 12), c("ИП Фёдорова Елена Николаевна", 40),
        c("ИП", 2), c("1204", 4), c("20231201", 8)),
    rec(c("У701234568", 12), c("АО «Теплоэнерго»", 40), c("ЮЛ", 2),
        c("0300", 4), c("20220630", 8), deleted=True),
    rec(c("999999999999", 12), c("Версия 2.1 от 01.02.2024", 40), c("", 2),
        c("", 4), c("", 8)),
]

TYPED = [("NAME", "C", 10, 0), ("SUM", "N", 10, 2), ("QTY", "N", 5, 0),
         ("RATE", "F", 8, 3), ("DAY", "D", 8, 0), ("OK", "L", 1, 0)]
TYPED_RECS = [
    rec(c("Волга", 10), n("1234.50", 10), n("17", 5), n("0.125", 8),
        b"20240229", b"T"),
    rec(c("Ока", 10), n("", 10), n("-3", 5), n("", 8), b" " * 8, b"?"),
    rec(c("Дон", 10), n("-0.01", 10), n("0", 5), n("1.5e2", 8), b"19991231",
        b"y"),
]

MEMO_FIELDS = [("NAME", "C", 12, 0), ("NOTE", "M", 10, 0),
               ("PIC", "G", 10, 0), ("BIN", "B", 10, 0)]


def memo_recs(first, step):
    return [
        rec(c("первая", 12), block_ref(first), block_ref(0), block_ref(0)),
        rec(c("вторая", 12), block_ref(0), block_ref(first + step),
            block_ref(first + step)),
        rec(c("третья", 12), block_ref(first + 2 * step), block_ref(0),
            block_ref(0), deleted=True),
    ]


MEMO_TEXTS = [cp("Примечание: забор воды из р. Волга, 1200 куб. м/сут."),
              b"\x01\x02OLE\x00bytes",
              cp("Долгий текст ") * 8]

VFP_FIELDS = [("NAME", "C", 10, 0), ("CNT", "I", 4, 0), ("PRICE", "B", 8, 2),
              ("STAMP", "T", 8, 0), ("CASH", "Y", 8, 4), ("NOTE", "M", 4, 0),
              ("SUM", "N", 8, 2)]


def vfp_rec(name, cnt, price, day, ms, cash, memo_block, total):
    return rec(c(name, 10), struct.pack("<i", cnt), struct.pack("<d", price),
               struct.pack("<ii", day, ms), struct.pack("<q", cash),
               struct.pack("<i", memo_block), n(total, 8))


VFP_RECS = [
    vfp_rec("Кама", 42, 19.99, 2460357, 45296000, 1234500, 8, "12.50"),
    vfp_rec("Нева", -7, -0.5, 0, 0, 0, 0, ""),
    vfp_rec("Лена", 0, 1e300, 1721426, 1000, -10000, 9, "-1.00"),
]


def seeds():
    s = {}
    # Valid tables of each kind.
    s["db3_water"] = table(0x03, WATER, WATER_RECS)
    s["db3_typed"] = table(0x03, TYPED, TYPED_RECS)
    s["db3_empty"] = table(0x03, WATER, [])
    s["db4_nomemo"] = table(0x04, TYPED, TYPED_RECS[:2])
    s["db3_wide_c300"] = table(0x03, [("TEXT", "C", 300, 0), ("K", "C", 1, 0)],
                               [rec(c("широкое поле " * 20, 300), b"A"),
                                rec(c("", 300), b"B")])
    s["db3_memo"] = with_memo(table(0x83, MEMO_FIELDS, memo_recs(1, 1)),
                              dbt3(MEMO_TEXTS))
    s["db4_memo"] = with_memo(table(0x8B, MEMO_FIELDS, memo_recs(1, 1)),
                              dbt4(MEMO_TEXTS))
    fox_first = 512 // 64
    fox = fpt(MEMO_TEXTS)
    # Block numbers of the three memos in 64-byte blocks.
    sizes = [(8 + len(t) + 63) // 64 for t in MEMO_TEXTS]
    b1, b2, b3 = fox_first, fox_first + sizes[0], fox_first + sizes[0] + sizes[1]
    fox_recs = [
        rec(c("первая", 12), block_ref(b1), block_ref(0), block_ref(0)),
        rec(c("вторая", 12), block_ref(0), block_ref(b2), block_ref(b2)),
        rec(c("третья", 12), block_ref(b3), block_ref(0), block_ref(0)),
    ]
    s["fox_memo"] = with_memo(table(0xF5, MEMO_FIELDS, fox_recs), fox)
    vfp_memo = fpt([cp("заметка"), cp("ещё одна заметка")])
    s["vfp_memo"] = with_memo(table(0x30, VFP_FIELDS, VFP_RECS, flags=0x02,
                                    vfp=True), vfp_memo)
    s["vfp_nomemo_flag"] = table(0x30, VFP_FIELDS[:5], [
        r[:1 + 10 + 4 + 8 + 8 + 8] for r in VFP_RECS], vfp=True)

    # Damaged tables.
    good = s["db3_water"]
    s["bad_truncated_records"] = good[:32 + 5 * 32 + 1 + 2 * 67 + 10]
    s["bad_count_too_big"] = table(0x03, WATER, WATER_RECS, count=900)
    s["bad_header_length"] = table(0x03, WATER, WATER_RECS, header_length=70)
    s["bad_record_length"] = table(0x03, WATER, WATER_RECS, record_length=60)
    s["bad_no_eof_byte"] = table(0x03, WATER, WATER_RECS, eof=False)
    s["bad_version_dbase7"] = b"\x8C" + good[1:]
    s["bad_version_dbase2"] = b"\x02" + good[1:]
    s["bad_encrypted"] = good[:15] + b"\x01" + good[16:]
    s["bad_header_only_20"] = good[:20]
    s["bad_no_terminator"] = table(0x03, WATER, WATER_RECS)[:32 + 5 * 32] + \
        b"\x00" * 40
    s["bad_numbers_dates"] = table(0x03, TYPED, [
        rec(c("x", 10), n("12,5", 10), n("abc", 5), n("--1", 8), b"20241341",
            b"J"),
        rec(c("y", 10), n("1e99999", 10), n(".", 5), n("1.2.3", 8),
            b"2024021 ", b"N")])
    s["bad_memo_block_beyond"] = with_memo(
        table(0x83, MEMO_FIELDS, memo_recs(99999, 1)), dbt3(MEMO_TEXTS))
    s["bad_memo_block_text"] = with_memo(
        table(0x83, MEMO_FIELDS, [rec(c("x", 12), n("-5", 10), n("1e9", 10),
                                      n("4294967296", 10))]),
        dbt3(MEMO_TEXTS))
    s["bad_db3_memo_no_end"] = with_memo(
        table(0x83, MEMO_FIELDS, memo_recs(1, 1)),
        dbt3([])[:512] + b"A" * 700)
    s["bad_db4_length_huge"] = with_memo(
        table(0x8B, MEMO_FIELDS, memo_recs(1, 1)),
        dbt4([b"short"])[:64] + b"\xFF\xFF\x08\x00\xFF\xFF\xFF\x7F" +
        b"x" * 56)
    s["bad_db4_block_size_0"] = with_memo(
        table(0x8B, MEMO_FIELDS, memo_recs(1, 1)),
        dbt4(MEMO_TEXTS)[:20] + b"\x00\x00\x00\x00" + dbt4(MEMO_TEXTS)[24:])
    s["bad_fpt_length_huge"] = with_memo(
        table(0xF5, MEMO_FIELDS, fox_recs),
        fpt([b"abc"])[:512] + struct.pack(">II", 1, 0xFFFFFFF0) + b"z" * 56)
    s["bad_fpt_block_size_1"] = with_memo(
        table(0xF5, MEMO_FIELDS, fox_recs),
        struct.pack(">II", 9, 1) + fox[8:])
    s["bad_fpt_kind"] = with_memo(
        table(0xF5, MEMO_FIELDS, fox_recs), fpt(MEMO_TEXTS, kinds=[7, 2, 1]))
    s["bad_memo_missing"] = table(0x83, MEMO_FIELDS, memo_recs(1, 1))
    s["bad_memo_header_area"] = with_memo(
        table(0xF5, MEMO_FIELDS, memo_recs(1, 1)), fox)
    s["bad_vfp_int_width_2"] = table(0x30, [("CNT", "I", 2, 0)],
                                     [rec(b"\x01\x00")], vfp=True)
    s["bad_vfp_short_header"] = table(0x30, VFP_FIELDS, VFP_RECS)
    s["bad_vfp_memo_block"] = with_memo(
        table(0x30, VFP_FIELDS, [vfp_rec("a", 1, 1.0, 2460000, 99999999, 1,
                                         -1, "x"),
                                 vfp_rec("b", 1, float("nan"), -5, -1, 1,
                                         1 << 30, "1")],
              flags=0x02, vfp=True), vfp_memo)
    return s


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in sorted(seeds().items()):
        assert len(data) < 4096, (name, len(data))
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(seeds()), os.path.normpath(OUT)))


if __name__ == "__main__":
    main()
