"""Prints a table in the canonical form of canon.py, as another program
reads it: python3-dbfread (default) or python3-dbf (--reader dbf).

usage: /usr/bin/python3 dbf_dump.py TABLE [--reader dbfread|dbf]

Exit status 3 (with a message) when the reader's Debian package is missing.
"""

import os
import struct
import sys

# No bytecode cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import canon  # noqa: E402

DB4_MEMO_VERSION = 0x8B


def need(module, package):
    try:
        return __import__(module)
    except ImportError:
        sys.stderr.write('%s is not installed: the interoperability tests '
                         'need it (scripts/test installs it; apt-get install '
                         '%s)\n' % (package, package))
        sys.exit(3)


def header_facts(path):
    """Version byte and the deletion mark of every record, from the file."""
    with open(path, 'rb') as f:
        data = f.read()
    count, header_length, record_length = struct.unpack('<IHH', data[4:12])
    marks = []
    for i in range(count):
        at = header_length + i * record_length
        marks.append(data[at:at + 1] != b' ')
    return data[0], marks


def db4_memo_lengths(path, fields):
    """{(recno, field name): stored text length} of the dBase IV memos."""
    with open(path, 'rb') as f:
        data = f.read()
    count, header_length, record_length = struct.unpack('<IHH', data[4:12])
    memo_path = None
    folder, base = os.path.split(path)
    stem = os.path.splitext(base)[0].lower()
    for name in os.listdir(folder or '.'):
        if name.lower() == stem + '.dbt':
            memo_path = os.path.join(folder, name)
    with open(memo_path, 'rb') as f:
        memo = f.read()
    block_size = struct.unpack('<H', memo[20:22])[0] or 512
    lengths = {}
    for recno in range(1, count + 1):
        offset = header_length + (recno - 1) * record_length + 1
        for field in fields:
            raw = data[offset:offset + field.length].strip()
            offset += field.length
            if field.type == 'M' and raw and int(raw) > 0:
                at = int(raw) * block_size + 4
                stored = struct.unpack('<I', memo[at:at + 4])[0]
                lengths[(recno, field.name)] = stored - 8
    return lengths


def dump_dbfread(path):
    dbfread = need('dbfread', 'python3-dbfread')
    version, marks = header_facts(path)
    # latin-1 passes every byte through unchanged; records come as (name,
    # value) pairs in field order, since names may repeat.
    table = dbfread.DBF(path, encoding='latin-1', load=True,
                        recfactory=list)
    fields = table.fields
    lines = []
    for i, f in enumerate(fields, 1):
        lines.append(canon.field_line(i, f.name.encode('latin-1'), f.type,
                                      f.length, f.decimal_count))
    live = iter(table.records)
    deleted = iter(table.deleted)
    if len(table.records) + len(table.deleted) != len(marks):
        sys.exit('dbfread found %d records, the header counts %d' %
                 (len(table.records) + len(table.deleted), len(marks)))
    db4_lengths = (db4_memo_lengths(path, fields)
                   if version == DB4_MEMO_VERSION else {})
    for recno, is_deleted in enumerate(marks, 1):
        record = next(deleted) if is_deleted else next(live)
        values = []
        for f, (_, v) in zip(fields, record):
            if version == DB4_MEMO_VERSION and f.type == 'M' and v:
                # dbfread's dBase IV memo reader takes the stored length,
                # which counts the 8-byte block header, as the text length:
                # its value runs 8 bytes past the text (the NULs that fill
                # the block, or the next block's first bytes). Cut it to the
                # stored length less the block header. (It also assumes
                # 512-byte blocks and stops at 0x1F, so the tests compare
                # its dBase IV memos only for files written here.)
                v = v[:db4_lengths[(recno, f.name)]]
            values.append((f.type, v, version, 'latin-1'))
        lines.extend(canon.record_lines(recno, is_deleted, values))
    return lines


def dump_dbf(path):
    dbf = need('dbf', 'python3-dbf')
    version, _ = header_facts(path)
    encoding = 'cp1251'
    table = dbf.Table(path, codepage=encoding)
    table.open(dbf.READ_ONLY)
    lines = []
    names = table.field_names
    types = []
    for i, name in enumerate(names, 1):
        info = table.field_info(name)
        ftype = chr(info.field_type) if isinstance(info.field_type,
                                                   int) else str(
                                                       info.field_type)
        types.append(ftype)
        lines.append(canon.field_line(i, name.upper().encode(encoding), ftype,
                                      info.length, info.decimal))
    for recno, record in enumerate(table, 1):
        values = [(t, record[i], version, encoding)
                  for i, t in enumerate(types)]
        lines.extend(canon.record_lines(recno, dbf.is_deleted(record),
                                        values))
    table.close()
    return lines


def main():
    args = sys.argv[1:]
    reader = 'dbfread'
    if '--reader' in args:
        at = args.index('--reader')
        reader = args[at + 1]
        del args[at:at + 2]
    if len(args) != 1 or reader not in ('dbfread', 'dbf'):
        sys.exit('usage: dbf_dump.py TABLE [--reader dbfread|dbf]')
    lines = dump_dbfread(args[0]) if reader == 'dbfread' else dump_dbf(
        args[0])
    sys.stdout.write(''.join(line + '\n' for line in lines))


if __name__ == '__main__':
    main()
