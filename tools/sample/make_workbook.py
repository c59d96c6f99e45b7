#!/usr/bin/python3
"""Writes a sample workbook "ИНН.xls" for the directory program's import.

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
      (empty), a number or a text.

Run it with Debian's /usr/bin/python3 (python3-xlwt).
"""

import argparse
import json
import random
import sys

import xlwt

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


def write_workbook(path, rows, sheets=4):
    book = xlwt.Workbook(encoding="utf-8")
    for n in range(sheets):
        sheet = book.add_sheet(SHEET_NAMES[n] if n < len(SHEET_NAMES)
                               else "Лист%d" % (n + 1))
        if n < 3:
            sheet.write(0, 0, "Справочник водопользователей")
            sheet.write(1, 0, 12345678901)  # must not be read
        if n == 3:
            for r, cells in enumerate(rows):
                for c, value in enumerate(cells or []):
                    if value is not None:
                        sheet.write(r, c, value)
    book.save(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("output")
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=2012)
    parser.add_argument("--unknown-bvu", type=int, default=0)
    parser.add_argument("--expect")
    parser.add_argument("--cells")
    args = parser.parse_args()

    if args.cells:
        with open(args.cells, encoding="utf-8") as f:
            layout = json.load(f)
        write_workbook(args.output, layout["rows"], layout.get("sheets", 4))
        return 0

    rows, expected, end_row = generated_sheet(args.count, args.seed,
                                              args.unknown_bvu)
    write_workbook(args.output, rows)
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
