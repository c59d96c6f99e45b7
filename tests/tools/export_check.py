#!/usr/bin/python3
"""Compares an exported table with the table as python3-dbf reads it.

  export_check.py TABLE.dbf CODEPAGE SQLITE_DB SQL_TABLE PG_ROWS

Every value of every live record is compared: with the SQLite database
(SQL_TABLE in SQLITE_DB) and with the rows PostgreSQL gave back for the
same table (the text of COPY ... TO STDOUT, in the file PG_ROWS). Prints
"N values compared" and exits 0, or prints each difference and exits 1.
"""
import datetime
import decimal
import sqlite3
import sys

import dbf


def copy_fields(line):
    """The fields of one line of COPY's text format (None for \\N)."""
    out = []
    for raw in line.split("\t"):
        if raw == "\\N":
            out.append(None)
            continue
        s, i = [], 0
        while i < len(raw):
            c = raw[i]
            if c == "\\" and i + 1 < len(raw):
                n = raw[i + 1]
                s.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
                i += 2
            else:
                s.append(c)
                i += 1
        out.append("".join(s))
    return out


def number(v):
    return None if v is None else decimal.Decimal(str(v))


def same(kind, want, lite, pg):
    """Whether the SQLite value lite and the PostgreSQL text pg are want."""
    if want is None:
        return lite is None and pg is None
    if lite is None or pg is None:
        return False
    if kind == "text":
        return lite == want and pg == want
    if kind == "number":
        w = number(want)
        return number(lite) == w and decimal.Decimal(pg) == w
    if kind == "real":
        return float(lite) == want and float(pg) == want
    if kind == "bool":
        return lite == (1 if want else 0) and pg == ("t" if want else "f")
    if kind == "date":
        return lite == want.isoformat() and pg == want.isoformat()
    if kind == "datetime":
        return (datetime.datetime.fromisoformat(lite) == want and
                datetime.datetime.fromisoformat(pg) == want)
    if kind == "bytes":
        return lite == want and pg == "\\x" + want.hex()
    return False


def expected(field_type, value):
    """(kind, value) of a field as python3-dbf gives it; None when blank."""
    if field_type in "CV":
        value = value.rstrip(" \0") if value is not None else None
        return "text", value or None
    if field_type == "M":
        return "text", value or None
    if field_type in "NY" or field_type == "I":
        return "number", value
    if field_type in "FB" and not isinstance(value, (bytes, str)):
        return "real", value
    if field_type == "L":
        return "bool", value
    if field_type == "D":
        return "date", value or None
    if field_type == "T":
        return "datetime", value or None
    if field_type in "GBQ":
        return "bytes", bytes(value) if value else None
    return "text", value


def main():
    table_file, codepage, db_file, sql_table, pg_rows = sys.argv[1:6]
    table = dbf.Table(table_file, codepage=codepage)
    table.open()
    names = list(table.field_names)
    types = [table.field_info(n)[0] for n in names]
    types = [chr(t) if isinstance(t, int) else str(t) for t in types]
    db = sqlite3.connect(db_file)
    db.text_factory = str
    lite_rows = db.execute('SELECT * FROM "%s"' % sql_table).fetchall()
    with open(pg_rows, encoding="utf-8") as f:
        pg_lines = [copy_fields(l) for l in f.read().split("\n") if l != ""]
    live = [r for r in table if not dbf.is_deleted(r)]
    faults = []
    if len(live) != len(lite_rows) or len(live) != len(pg_lines):
        faults.append("records: dbf %d, sqlite %d, postgres %d" %
                      (len(live), len(lite_rows), len(pg_lines)))
    compared = 0
    for r, (rec, lite, pg) in enumerate(zip(live, lite_rows, pg_lines), 1):
        for i, name in enumerate(names):
            kind, want = expected(types[i], rec[i])
            if not same(kind, want, lite[i], pg[i]):
                faults.append("record %d field %s: dbf %r, sqlite %r, "
                              "postgres %r" % (r, name, want, lite[i], pg[i]))
            compared += 1
    for f in faults[:50]:
        print(f)
    if faults:
        return 1
    print("%d values compared" % compared)
    return 0


if __name__ == "__main__":
    sys.exit(main())
