#!/usr/bin/python3
"""Writes the seed corpus of fuzz/xlsx_fuzz.cc into tests/xlsx/corpus/.

Each seed but one is the parts of an .xlsx package, each part's name on a
line, then its content, then "\\n@@PART@@\\n" (the form the target turns
into a stored ZIP package); small.xlsx is a whole workbook file. The parts
come from the sample generator tools/sample/make_workbook.py. Run it with
Debian's /usr/bin/python3 again only to change the seeds.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "sample"))
import make_workbook  # noqa: E402

OUT = os.path.join(ROOT, "tests", "xlsx", "corpus")
MARKER = "\n@@PART@@\n"


def parts_seed(name, rows, sheets=4, damage=None):
    parts = make_workbook.xlsx_parts(rows, sheets, damage)
    text = "".join("%s\n%s%s" % (part, content, MARKER)
                   for part, content in parts)
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        f.write(text)


def main():
    os.makedirs(OUT, exist_ok=True)
    rows, _, _ = make_workbook.generated_sheet(3, 1, 1)
    parts_seed("users", rows)
    parts_seed("cells", [[{"date": [2012, 11, 8]},
                          {"datetime": [2012, 11, 8, 13, 45, 30]}, True,
                          -0.5, 1e20, "  Ёж  ", None, "x&<>"]])
    parts_seed("bad_shared_string", rows[:6], damage="bad-shared-string")
    parts_seed("three_sheets", rows[:6], sheets=3)
    make_workbook.write_xlsx(os.path.join(OUT, "small.xlsx"), rows[:8], 4)
    return 0


if __name__ == "__main__":
    sys.exit(main())
