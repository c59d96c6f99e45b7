"""Writes a table with python3-dbf and prints, in the canonical form of
canon.py, the values it was asked to store (not what it reads back), so
that another reader can be checked against them.

usage: /usr/bin/python3 dbf_write.py KIND TABLE
KIND: db3 (dBase III), clp (Clipper), fp (FoxPro), vfp (Visual FoxPro).

Exit status 3 (with a message) when python3-dbf is missing.
"""

import datetime
import os
import sys

# No bytecode cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import canon  # noqa: E402

ENCODING = 'cp1251'
VERSIONS = {'db3': 0x83, 'clp': 0x83, 'fp': 0xF5, 'vfp': 0x30}


def memo_text(seed, length):
    """length characters of Latin and Cyrillic text with line breaks."""
    unit = 'Строка %d: water user record; ' % seed
    text = ''
    while len(text) < length:
        text += unit + '\r\n'
    return text[:length]


def main():
    try:
        import dbf
    except ImportError:
        sys.stderr.write('python3-dbf is not installed: the interoperability '
                         'tests need it (scripts/test installs it; apt-get '
                         'install python3-dbf)\n')
        sys.exit(3)
    kind, path = sys.argv[1], sys.argv[2]
    version = VERSIONS[kind]
    spec = ('NAME C(20); CITY C(30); AMOUNT N(12,2); QTY N(6,0); '
            'RATIO F(16,6); BORN D; ACTIVE L; NOTE M')
    types = ['C', 'C', 'N', 'N', 'F', 'D', 'L', 'M']
    rows = [
        # (deleted, values)
        (False, ['Alpha', 'Водоканал', 1234.56, 42, 3.141593,
                 datetime.date(2024, 2, 29), True, memo_text(1, 1500)]),
        (False, ['', '', -0.5, -7, -1.25, None, False, '']),
        (True, ['Deleted', 'Юг', 0.01, 0, 0.000001,
                datetime.date(1900, 1, 1), True, memo_text(3, 40)]),
        (False, ['Omega', 'Ёлкино', None, None, None,
                 datetime.date(1999, 12, 31), None, memo_text(4, 5000)]),
        (True, ['Last', 'Конец', 99999999.99, 999999, 123456.5,
                datetime.date(2000, 1, 1), False, '']),
    ]
    if kind == 'vfp':
        spec += '; CNT I; PRICE Y; STAMP T; WEIGHT B'
        types += ['I', 'Y', 'T', 'B']
        extra = [
            [2147483646, 12.5, datetime.datetime(2020, 1, 2, 3, 4, 5, 678000),
             2.5],
            [-5, -0.25, None, -1e300],
            [0, 0, datetime.datetime(1900, 1, 1, 0, 0, 0), 0.0],
            [1, 1024.75, datetime.datetime(2099, 12, 31, 23, 59,
                                                     59, 999000), 1e-300],
            [-2147483647, 1, datetime.datetime(2000, 2, 29, 12, 0, 0), 3.0],
        ]
        for (_, values), more in zip(rows, extra):
            values.extend(more)
    table = dbf.Table(path, spec, dbf_type=kind, codepage=ENCODING)
    table.open(dbf.READ_WRITE)
    for deleted, values in rows:
        table.append(tuple(values))
        if deleted:
            dbf.delete(table[-1])
    table.close()

    lines = []
    for i, field in enumerate(spec.split(';'), 1):
        name, definition = field.split()
        ftype = definition[0]
        length, decimals = {'D': (8, 0), 'L': (1, 0), 'M': (4, 0) if kind ==
                            'vfp' else (10, 0), 'I': (4, 0), 'Y': (8, 0),
                            'T': (8, 0), 'B': (8, 0)}.get(ftype, (0, 0))
        if '(' in definition:
            numbers = definition[2:-1].split(',')
            length = int(numbers[0])
            decimals = int(numbers[1]) if len(numbers) > 1 else 0
        lines.append(canon.field_line(i, name.encode(ENCODING), ftype, length,
                                      decimals))
    for recno, (deleted, values) in enumerate(rows, 1):
        lines.extend(canon.record_lines(
            recno, deleted,
            [(t, v, version, ENCODING) for t, v in zip(types, values)]))
    sys.stdout.write(''.join(line + '\n' for line in lines))


if __name__ == '__main__':
    main()
