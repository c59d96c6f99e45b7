#!/usr/bin/python3
"""Writes a sample workbook "ИНН.xls" or "ИНН.xlsx" for the directory program's import.

The water users stand on the fourth worksheet the way the administrations'
sheets hold them: a title and a heading row, a row of column numbers, then
one water user per row in columns 1-14 (INN, name, OKPO, OKPF, OKFS, OKVED,
OKONX, OGRN, registered address, actual address, kind, phone, note, short
name of the administration), with a few blank rows and section headings
between them, and a footer after five blank rows that the import must not
read. Some INN, OKPO and OGRN fail their check digits on purpose.

  make_workbook.py OUT.xls [--count N] [--seed S] [--unknown-bvu K]
                   [--expect FILE]
      generated water users (deterministic for a seed); --expect writes
      what the import must read from the sheet, as UTF-8 tab-separated
      lines: a header, one line per data row (row, the 13 values INN ..
      ERR), and a last line "#end_row<TAB>N".
  make_workbook.py OUT.xls --cells FILE.json
      the fourth sheet exactly as given: {"sheets": 4, "rows": [[cell, ...],
      ...]}, row i of the list being sheet row i + 1; a cell is null
      (empty), a number, a text, {"date": [y, m, d]} or {"datetime": [y, m,
      d, h, mi, s]} (a number shown as a date).
  make_workbook.py OUT.xlsx ... --damage KIND
      (.xlsx only) the same workbook spoilt the way a reader must survive:
      truncated, not-zip, no-workbook, bad-xml, bad-shared-string,
      bad-row, encrypted.

The name's extension chooses the format: .xls (BIFF8, through
python3-xlwt) or .xlsx (Office Open XML, its parts written here with the
standard library's zipfile). The .xlsx holds its worksheets' parts in the
reverse order of the workbook's sheets, texts alternately as shared and
inline strings, so that a reader must follow the workbook's
relationships and both kinds of strings.

Run it with Debian's /usr/bin/python3 (python3-xlwt).
"""

import argparse
import datetime
import json
import random
import sys
import zipfile
from xml.sax.saxutils import escape, quoteattr

SHEET_NAMES = ["Титул", "Свод", "Справка", "Водопользователи"]

# Region code -> (capital, short name of the administration that keeps it).
REGIONS = {
    "01": ("Майкоп", "КУББВУ"),
    "02": ("Уфа", "КАМБВУ"),
    "03": ("Улан-Удэ", "БАЙКАЛ"),
    "05": ("Махачкала", "ЗКАСПБВУ"),
    "07": ("Нальчик", "ЗКАСПБВУ"),
    "10": ("Петрозаводск", "НЛБВУ"),
    "11": ("Сыктывкар", "ДПБВУ"),
    "14": ("Якутск", "ЛЕНБВУ"),
    "16": ("Казань", "НВБВУ"),
    "17": ("Кызыл", "ЕБВУ"),
    "20": ("Грозный", "ЗКАСПБВУ"),
    "22": ("Барнаул", "ВОБВУ"),
    "23": ("Краснодар", "КУББВУ"),
    "24": ("Красноярск", "ЕБВУ"),
    "25": ("Владивосток", "АМУРБВУ"),
    "26": ("Ставрополь", "КУББВУ"),
    "27": ("Хабаровск", "АМУРБВУ"),
    "28": ("Благовещенск", "АМУРБВУ"),
    "29": ("Архангельск", "ДПБВУ"),
    "33": ("Владимир", "ВВБВУ"),
    "34": ("Волгоград", "НВБВУ"),
    "35": ("Вологда", "ДПБВУ"),
    "36": ("Воронеж", "ДБВУ"),
    "38": ("Иркутск", "ЕБВУ"),
    "40": ("Калуга", "МОБВУ"),
    "42": ("Кемерово", "ВОБВУ"),
    "43": ("Киров", "КАМБВУ"),
    "44": ("Кострома", "ВВБВУ"),
    "45": ("Курган", "НОБВУ"),
    "49": ("Магадан", "ЛЕНБВУ"),
    "50": ("Подольск", "МОБВУ"),
    "51": ("Мурманск", "ДПБВУ"),
    "52": ("Нижний Новгород", "ВВБВУ"),
    "53": ("Великий Новгород", "НЛБВУ"),
    "54": ("Новосибирск", "ВОБВУ"),
    "55": ("Омск", "НОБВУ"),
    "59": ("Пермь", "КАМБВУ"),
    "61": ("Ростов-на-Дону", "ДБВУ"),
    "63": ("Самара", "НВБВУ"),
    "66": ("Екатеринбург", "НОБВУ"),
    "70": ("Томск", "ВОБВУ"),
    "72": ("Тюмень", "НОБВУ"),
    "76": ("Ярославль", "ВВБВУ"),
    "77": ("Москва", "МОБВУ"),
    "78": ("Санкт-Петербург", "НЛБВУ"),
}

# The import's map of short names to administration numbers.
BVU_NUMBER = {
    "АМУРБВУ": "01", "БАЙКАЛ": "02", "ВВБВУ": "03", "ВОБВУ": "04",
    "КУББВУ": "10", "ДБВУ": "06", "ДПБВУ": "05", "ЕБВУ": "07",
    "ЗКАСПБВУ": "08", "КАМБВУ": "09", "ЛЕНБВУ": "11", "МОБВУ": "12",
    "НВБВУ": "14", "НЛБВУ": "13", "НОБВУ": "15",
}

FORMS = [("ООО", "65"), ("ОАО", "47"), ("ЗАО", "67"), ("МУП", "42"),
         ("ФГУП", "42"), ("ГУП", "42"), ("СПК", "52"), ("ГБУ", "72")]
OKFS_OF_FORM = {"65": "16", "47": "16", "67": "16", "42": "14", "52": "16",
                "72": "13"}
WORDS = ["Водоканал", "Теплосеть", "Агрокомплекс", "Рассвет", "Заря", "Нива",
         "Энергия", "Прогресс", "Металлург", "Химпром", "Рыбхоз",
         "Птицефабрика", "Стройсервис", "Коммунальщик", "Гидрострой",
         "Молочный завод", "Мелиоратор", "Лесхоз", "Курорт", "Горводоканал",
         "Сельхозтехника", "Автокомбинат", "Кирпичный завод", "Рыболов",
         "Северный", "Южный", "Волжанка", "Речник", "Родник", "Исток"]
OKVED = ["01.11.1", "01.21", "01.24", "02.01", "05.01", "10.10.1", "14.21",
         "15.11", "15.51", "26.61", "27.10", "40.10.1", "40.30.1", "41.00",
         "45.21", "55.11", "60.10.1", "63.22", "75.11.3", "90.00",
         "92.72", "93.04"]
MALE = [("Иванов", "Иван"), ("Петров", "Сергей"), ("Сидоров", "Алексей"),
        ("Кузнецов", "Николай"), ("Смирнов", "Андрей"), ("Попов", "Дмитрий"),
        ("Волков", "Михаил"), ("Соколов", "Владимир"), ("Лебедев", "Юрий"),
        ("Козлов", "Виктор"), ("Новиков", "Павел"), ("Морозов", "Олег")]
FEMALE = [("Иванова", "Мария"), ("Петрова", "Елена"), ("Сидорова", "Ольга"),
          ("Кузнецова", "Наталья"), ("Смирнова", "Татьяна"),
          ("Попова", "Ирина"), ("Волкова", "Светлана"), ("Соколова", "Анна")]
PATRONYMIC_M = ["Иванович", "Петрович", "Сергеевич", "Николаевич",
                "Александрович", "Викторович"]
PATRONYMIC_F = ["Ивановна", "Петровна", "Сергеевна", "Николаевна",
                "Александровна", "Викторовна"]
STREETS = ["ул. Ленина", "ул. Советская", "ул. Мира", "ул. Набережная",
           "пр. Победы", "ул. Заречная", "ул. Садовая", "ул. Школьная",
           "пер. Речной", "ул. Гагарина", "ул. Молодёжная", "ш. Северное"]


def inn10(rng, region):
    d = [int(c) for c in region] + [rng.randrange(10) for _ in range(7)]
    w = [2, 4, 10, 3, 5, 9, 4, 6, 8]
    c = sum(a * b for a, b in zip(w, d)) % 11 % 10
    return "".join(map(str, d + [c]))


def inn12(rng, region):
    d = [int(c) for c in region] + [rng.randrange(10) for _ in range(8)]
    w1 = [7, 2, 4, 10, 3, 5, 9, 4, 6, 8]
    d.append(sum(a * b for a, b in zip(w1, d)) % 11 % 10)
    w2 = [3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8]
    d.append(sum(a * b for a, b in zip(w2, d)) % 11 % 10)
    return "".join(map(str, d))


def okpo(rng, length):
    d = [rng.randrange(10) for _ in range(length - 1)]
    c = sum((i + 1) * x for i, x in enumerate(d)) % 11
    return "".join(map(str, d)) + str(0 if c == 10 else c)


def ogrn(rng, region, length):
    head = ("1" if length == 13 else "3") + "%02d" % rng.randrange(2, 13)
    head += region
    head += "".join(str(rng.randrange(10)) for _ in range(length - 1 - 5))
    v = int(head) % (11 if length == 13 else 13)
    return head + str(v if v < 10 else v - 10)


def spoil(number):
    """The same number with its last digit changed: its check fails."""
    return number[:-1] + str((int(number[-1]) + 1) % 10)


def clean(text):
    """Trimmed as the program trims: every code up to 0x20 at both ends."""
    i, j = 0, len(text)
    while i < j and ord(text[i]) <= 0x20:
        i += 1
    while j > i and ord(text[j - 1]) <= 0x20:
        j -= 1
    return text[i:j]


def person(rng):
    if rng.random() < 0.6:
        surname, name = rng.choice(MALE)
        return "%s %s %s" % (surname, name, rng.choice(PATRONYMIC_M))
    surname, name = rng.choice(FEMALE)
    return "%s %s %s" % (surname, name, rng.choice(PATRONYMIC_F))


def address(rng, region):
    city = REGIONS[region][0]
    return "%06d, г. %s, %s, д. %d" % (rng.randrange(100000, 999999), city,
                                      rng.choice(STREETS),
                                      rng.randrange(1, 150))


def water_user(rng, region, short_name, inn_bad):
    """One sheet row (14 cells) and the values the import must read."""
    kind = rng.choices(["ЮЛ", "ИП", "ФЛ"], [70, 20, 10])[0]
    inn = inn10(rng, region) if kind == "ЮЛ" else inn12(rng, region)
    if inn_bad:
        inn = spoil(inn)
    if kind == "ЮЛ":
        form, okpf = rng.choice(FORMS)
        name = '%s "%s"' % (form, rng.choice(WORDS))
        if rng.random() < 0.3:
            name += " г. " + REGIONS[region][0]
        okfs = OKFS_OF_FORM[okpf]
        code = okpo(rng, 8)
        reg = ogrn(rng, region, 13)
    elif kind == "ИП":
        name = "ИП " + person(rng)
        okpf, okfs = "91", "16"
        code = okpo(rng, 10)
        reg = ogrn(rng, region, 15)
    else:
        name = person(rng)
        okpf = okfs = code = reg = ""
    if code and rng.random() < 0.03:
        code = spoil(code)
    if reg and rng.random() < 0.03:
        reg = spoil(reg)
    okved = rng.choice(OKVED) if kind != "ФЛ" else ""
    okonx = "%05d" % rng.randrange(10000, 99999) if rng.random() < 0.4 else ""
    uadr = address(rng, region)
    fadr = uadr if rng.random() < 0.7 else address(rng, region)
    phone = "8 (%03d) %03d-%02d-%02d" % (rng.randrange(100, 999),
                                         rng.randrange(100, 999),
                                         rng.randrange(100), rng.randrange(100))
    shown_name = short_name
    if rng.random() < 0.1:
        shown_name = short_name.capitalize()  # "Амурбву": still found
    if rng.random() < 0.05:
        name = "  " + name + " "  # stray blanks around the name

    # INN with a leading zero stays text (a number would lose the zero);
    # the rest are numbers as the administrations' sheets mostly have them.
    inn_cell = inn if inn.startswith("0") or rng.random() < 0.2 else int(inn)
    okpo_cell = int(code) if code and not code.startswith("0") else code
    ogrn_cell = int(reg) if reg and rng.random() < 0.8 else reg
    cells = [inn_cell, name, okpo_cell, okpf, okfs, okved, okonx, ogrn_cell,
             uadr, fadr, kind, phone, "", shown_name]
    known = shown_name.upper() in BVU_NUMBER
    bvu = BVU_NUMBER[shown_name.upper()] + "00" if known else ""
    expect = [inn, clean(name), code, okpf, okfs, okved, okonx, reg, uadr,
              fadr, kind, bvu, "И" if inn_bad else ""]
    return cells, expect


def inn_valid(inn, kind):
    if kind == "ЮЛ":
        return len(inn) == 10 and inn10_ok(inn)
    return len(inn) == 12 and inn12_ok(inn)


def inn10_ok(inn):
    d = [int(c) for c in inn]
    w = [2, 4, 10, 3, 5, 9, 4, 6, 8]
    return sum(a * b for a, b in zip(w, d)) % 11 % 10 == d[9]


def inn12_ok(inn):
    d = [int(c) for c in inn]
    w1 = [7, 2, 4, 10, 3, 5, 9, 4, 6, 8]
    w2 = [3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8]
    return (sum(a * b for a, b in zip(w1, d)) % 11 % 10 == d[10] and
            sum(a * b for a, b in zip(w2, d)) % 11 % 10 == d[11])


def generated_sheet(count, seed, unknown_bvu):
    """Rows of the fourth sheet (lists of 14 cells or None) and the
    expected import: (row number, 13 values) pairs and the end row."""
    rng = random.Random(seed)
    rows = [
        [None, "Сведения о водопользователях"],  # title, column 1 empty
        None,
        ["ИНН", "Наименование", "ОКПО", "ОКОПФ", "ОКФС", "ОКВЭД", "ОКОНХ",
         "ОГРН", "Юридический адрес", "Фактический адрес", "Тип",
         "Телефон", "Примечание", "БВУ"],
        list(range(1, 15)),  # column numbers: "1" is too short for an INN
    ]
    expected = []
    regions = sorted(REGIONS)
    # The first fifteen water users show every administration once.
    admins = sorted(set(BVU_NUMBER))
    first_regions = [next(r for r in regions if REGIONS[r][1] == a)
                     for a in admins]
    unknown_at = set(rng.sample(range(count), min(unknown_bvu, count)))
    for i in range(count):
        if i > 0 and rng.random() < 0.02:
            for _ in range(rng.randrange(1, 5)):  # one to four blank rows
                rows.append(None)
        if i > 0 and rng.random() < 0.005:
            rows.append(["Раздел", "Водопользователи района"])
        region = first_regions[i] if i < len(first_regions) else \
            rng.choice(regions)
        short_name = REGIONS[region][1]
        if i in unknown_at:
            short_name = "ЦЕНТРБВУ"
        cells, expect = water_user(rng, region, short_name,
                                   inn_bad=rng.random() < 0.04)
        rows.append(cells)
        expected.append((len(rows), expect))
    # The directory's version record.
    version = ["999999999999", "Версия справочника 2012.11", "", "", "", "",
               "", "", "", "", "ФЛ", "", "", "МОБВУ"]
    rows.append(version)
    expected.append((len(rows), version[:11] + [
        "1200", "" if inn_valid(version[0], "ФЛ") else "И"]))
    end_row = len(rows) + 5
    rows += [None] * 6
    rows.append(["Всего записей: %d" % (count + 1)])  # after the end
    return rows, expected, end_row


def sheet_name(n):
    return SHEET_NAMES[n] if n < len(SHEET_NAMES) else "Лист%d" % (n + 1)


def sheet_rows(n, rows):
    """The rows of sheet n: the given ones on the fourth, a title and a
    number that must not be read on the others."""
    if n == 3:
        return rows
    if n < 3:
        return [["Справочник водопользователей"], [12345678901]]
    return []


def date_value(cell):
    """(datetime, with_time) of a date cell, or None."""
    if isinstance(cell, dict) and "date" in cell:
        return datetime.datetime(*cell["date"]), False
    if isinstance(cell, dict) and "datetime" in cell:
        return datetime.datetime(*cell["datetime"]), True
    return None


def write_xls(path, rows, sheets):
    import xlwt
    book = xlwt.Workbook(encoding="utf-8")
    date_style = xlwt.easyxf(num_format_str="DD.MM.YYYY")
    datetime_style = xlwt.easyxf(num_format_str="DD.MM.YYYY hh:mm:ss")
    for n in range(sheets):
        sheet = book.add_sheet(sheet_name(n))
        for r, cells in enumerate(sheet_rows(n, rows)):
            for c, value in enumerate(cells or []):
                date = date_value(value)
                if date:
                    sheet.write(r, c, date[0],
                                datetime_style if date[1] else date_style)
                elif value is not None:
                    sheet.write(r, c, value)
    book.save(path)


def column_letters(c):
    letters = ""
    c += 1
    while c:
        c, rest = divmod(c - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


def serial(moment):
    """The 1900-system serial number of a date after 28.02.1900."""
    delta = moment - datetime.datetime(1899, 12, 30)
    return delta.days + delta.seconds / 86400.0


XLSX_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = ("http://schemas.openxmlformats.org/officeDocument/2006/"
          "relationships")
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def xlsx_parts(rows, sheets, damage=None):
    """The parts of the .xlsx package, in the order they are stored."""
    strings = []
    string_index = {}
    text_cells = 0

    def cell_xml(ref, value):
        nonlocal text_cells
        date = date_value(value)
        if date:
            # Style 1: built-in date format 14; style 2: a custom format.
            return '<c r="%s" s="%d"><v>%r</v></c>' % (
                ref, 2 if date[1] else 1, serial(date[0]))
        if isinstance(value, bool):
            return '<c r="%s" t="b"><v>%d</v></c>' % (ref, value)
        if isinstance(value, (int, float)):
            return '<c r="%s"><v>%r</v></c>' % (ref, value)
        text_cells += 1
        if text_cells % 2:
            return ('<c r="%s" t="inlineStr"><is><t xml:space="preserve">%s'
                    '</t></is></c>' % (ref, escape(value)))
        if value not in string_index:
            string_index[value] = len(strings)
            strings.append(value)
        return '<c r="%s" t="s"><v>%d</v></c>' % (ref, string_index[value])

    sheet_xml = []
    for n in range(sheets):
        out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
               '<worksheet xmlns="%s" xmlns:r="%s"><sheetData>'
               % (XLSX_NS, REL_NS)]
        for r, cells in enumerate(sheet_rows(n, rows)):
            cells = [(c, v) for c, v in enumerate(cells or [])
                     if v is not None]
            if not cells:
                continue
            out.append('<row r="%d">' % (r + 1))
            for c, value in cells:
                out.append(cell_xml("%s%d" % (column_letters(c), r + 1),
                                    value))
            out.append("</row>")
        if n == 3 and damage == "bad-shared-string":
            out.append('<row r="%d"><c r="A%d" t="s"><v>%d</v></c></row>'
                       % (len(rows) + 1, len(rows) + 1, len(strings) + 5))
        if n == 3 and damage == "bad-row":
            out.append('<row r="99999999"><c r="A99999999"><v>1</v></c>'
                       '</row>')
        out.append("</sheetData></worksheet>")
        text = "".join(out)
        if n == 3 and damage == "bad-xml":
            text = text[:len(text) // 2]
        sheet_xml.append(text)

    # Sheet k's part is sheet{sheets - k}.xml and its relationship rId{k+3}:
    # neither the part names nor the ids follow the sheets' order.
    part_of = {k: "worksheets/sheet%d.xml" % (sheets - k)
               for k in range(sheets)}
    workbook = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<workbook xmlns="%s" xmlns:r="%s"><workbookPr/><sheets>'
                % (XLSX_NS, REL_NS)]
    for k in range(sheets):
        workbook.append('<sheet name=%s sheetId="%d" r:id="rId%d"/>'
                        % (quoteattr(sheet_name(k)), k + 1, k + 3))
    workbook.append("</sheets></workbook>")
    rels = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="%s">' % PKG_REL_NS,
            '<Relationship Id="rId1" Type="%s/styles" Target="styles.xml"/>'
            % REL_NS,
            '<Relationship Id="rId2" Type="%s/sharedStrings" '
            'Target="sharedStrings.xml"/>' % REL_NS]
    for k in reversed(range(sheets)):
        rels.append('<Relationship Id="rId%d" Type="%s/worksheet" '
                    'Target="%s"/>' % (k + 3, REL_NS, part_of[k]))
    rels.append("</Relationships>")
    shared = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              '<sst xmlns="%s" count="%d" uniqueCount="%d">'
              % (XLSX_NS, len(strings), len(strings))]
    for text in strings:
        shared.append('<si><t xml:space="preserve">%s</t></si>'
                      % escape(text))
    shared.append("</sst>")
    styles = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              '<styleSheet xmlns="%s"><numFmts count="1">'
              '<numFmt numFmtId="164" formatCode="dd/mm/yyyy\\ hh:mm:ss"/>'
              '</numFmts><fonts count="1"><font><sz val="11"/>'
              '<name val="Calibri"/></font></fonts><fills count="1"><fill>'
              '<patternFill patternType="none"/></fill></fills>'
              '<borders count="1"><border><left/><right/><top/><bottom/>'
              '<diagonal/></border></borders>'
              '<cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs>'
              '<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/>'
              '<xf numFmtId="164"/></cellXfs><cellStyles count="1">'
              '<cellStyle name="Normal" xfId="0" builtinId="0"/>'
              '</cellStyles></styleSheet>' % XLSX_NS)
    content_types = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/'
        'content-types"><Default Extension="rels" ContentType="application/'
        'vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        + "".join('<Override PartName="/xl/%s" ContentType="application/'
                  'vnd.openxmlformats-officedocument.spreadsheetml.'
                  'worksheet+xml"/>' % part_of[k] for k in range(sheets))
        + '<Override PartName="/xl/styles.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
        '<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
        '</Types>')
    package_rels = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/'
        'officeDocument" Target="xl/workbook.xml"/></Relationships>'
        % (PKG_REL_NS, REL_NS))
    parts = [("[Content_Types].xml", content_types),
             ("_rels/.rels", package_rels),
             ("xl/workbook.xml", "".join(workbook)),
             ("xl/_rels/workbook.xml.rels", "".join(rels)),
             ("xl/styles.xml", styles),
             ("xl/sharedStrings.xml", "".join(shared))]
    parts += [("xl/" + part_of[k], sheet_xml[k])
              for k in reversed(range(sheets))]
    if damage == "no-workbook":
        parts = [p for p in parts if p[0] != "xl/workbook.xml"]
    return parts


def set_encrypted_flag(path):
    """Marks every entry as encrypted (general purpose bit 0) in its local
    header and in the central directory, as a password-protected ZIP."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for sig, flag_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
            at = data.find(sig)
            while at >= 0:
                data[at + flag_at] |= 1
                at = data.find(sig, at + 4)
        f.seek(0)
        f.write(data)


def write_xlsx(path, rows, sheets, damage=None):
    if damage == "not-zip":
        # An encrypted workbook is a compound file, not a ZIP package.
        with open(path, "wb") as f:
            f.write(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(4088))
        return
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        for name, text in xlsx_parts(rows, sheets, damage):
            book.writestr(name, text.encode("utf-8"))
    if damage == "encrypted":
        set_encrypted_flag(path)
    if damage == "truncated":
        with open(path, "r+b") as f:
            f.truncate(len(f.read()) * 2 // 3)


def write_workbook(path, rows, sheets=4, damage=None):
    if path.lower().endswith(".xlsx"):
        write_xlsx(path, rows, sheets, damage)
    else:
        write_xls(path, rows, sheets)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("output")
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=2012)
    parser.add_argument("--unknown-bvu", type=int, default=0)
    parser.add_argument("--expect")
    parser.add_argument("--cells")
    parser.add_argument("--damage",
                        choices=["truncated", "not-zip", "no-workbook",
                                 "bad-xml", "bad-shared-string", "bad-row",
                                 "encrypted"])
    args = parser.parse_args()

    if args.cells:
        with open(args.cells, encoding="utf-8") as f:
            layout = json.load(f)
        write_workbook(args.output, layout["rows"], layout.get("sheets", 4),
                       args.damage)
        return 0

    rows, expected, end_row = generated_sheet(args.count, args.seed,
                                              args.unknown_bvu)
    write_workbook(args.output, rows, damage=args.damage)
    if args.expect:
        with open(args.expect, "w", encoding="utf-8", newline="\n") as f:
            f.write("row\tINN\tNAME\tOKPO\tOKPF\tOKFS\tOKVED\tOKONX\tOGRN\t"
                    "UADR\tFADR\tTIP\tBVU\tERR\n")
            for row, values in expected:
                f.write("%d\t%s\n" % (row, "\t".join(values)))
            f.write("#end_row\t%d\n" % end_row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
