"""Canonical text form of a table, shared by the dump and write scripts.

The C++ tests print the tables they read in the same form, so two readers
agree when their lines are equal. Lines, tab-separated:

  field  INDEX  NAME_HEX  TYPE  LENGTH  DECIMALS   one per field, in order
  RECNO  0      del:0|1                            the deletion mark
  RECNO  INDEX  VALUE                              one per field

VALUE is one of
  null                  blank number, blank date or blank date-time
  s:HEX                 text, trailing blanks removed (bytes as stored)
  n:%.17g               N, F, I, Y and Visual FoxPro B
  d:YYYYMMDD            date
  t:YYYYMMDD hh:mm:ss.mmm   Visual FoxPro date-time
  l:T | l:F             logical (anything but true reads as false, '?' too)
  m:HEX                 memo bytes (M, G, and B outside Visual FoxPro);
                        no memo and an empty memo are both m:
  x:HEX                 raw bytes of any other field (e.g. _NullFlags)
"""

import datetime
import decimal

VFP_VERSIONS = (0x30, 0x31, 0x32)


def is_memo(ftype, version):
    return ftype in 'MG' or (ftype == 'B' and version not in VFP_VERSIONS)


def field_line(index, name_bytes, ftype, length, decimals):
    if ftype == 'C':
        # The decimals byte of a C field is the high byte of its width.
        length, decimals = length + 256 * decimals, 0
    return 'field\t%d\t%s\t%s\t%d\t%d' % (index, name_bytes.hex(), ftype,
                                          length, decimals)


def value(ftype, v, version, encoding):
    if is_memo(ftype, version):
        if v is None:
            return 'm:'
        if isinstance(v, str):
            v = v.encode(encoding)
        return 'm:' + bytes(v).hex()
    if ftype == 'L':
        return 'l:T' if v else 'l:F'
    if v is None:
        return 'null'
    if isinstance(v, bool):
        return 'l:T' if v else 'l:F'
    if isinstance(v, (int, float, decimal.Decimal)):
        return 'n:%.17g' % float(v)
    if isinstance(v, datetime.datetime):
        return 't:%s.%03d' % (v.strftime('%Y%m%d %H:%M:%S'),
                              v.microsecond // 1000)
    if isinstance(v, datetime.date):
        return 'd:' + v.strftime('%Y%m%d')
    if isinstance(v, str):
        return 's:' + v.encode(encoding).rstrip(b' ').hex()
    return 'x:' + bytes(v).hex()


def record_lines(recno, deleted, values):
    """values: (type, value, version, encoding) for each field in order."""
    lines = ['%d\t0\tdel:%d' % (recno, 1 if deleted else 0)]
    for i, (ftype, v, version, encoding) in enumerate(values, 1):
        lines.append('%d\t%d\t%s' % (recno, i, value(ftype, v, version,
                                                     encoding)))
    return lines
