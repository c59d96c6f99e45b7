#!/usr/bin/env bash
# The directory program as its calling program sees it: the real vpdir is
# started under a virtual X server in a fresh working directory (with "NEW",
# with no argument, with an administration number), driven with xdotool as
# a person would drive it, and after the process has ended Sel_VP.prm is
# compared byte for byte (Windows-1251, CR LF, four lines) and tarnel.ini is
# read back.
# Usage: vpdir_e2e.sh VPDIR DBFTOOL SOURCE_DIR
set -euo pipefail
vpdir=$1
src=$3
for tool in xvfb-run xdotool iconv; do
  command -v "$tool" >/dev/null || { echo "missing $tool (./scripts/test installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/vpdir_e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/.runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A sample workbook and what the import reads from it; the water user to
# find is one whose INN is the only one of its kind and whose name occurs in
# no other line.
/usr/bin/python3 "$src/tools/sample/make_workbook.py" "$work/ИНН.xls" \
  --count 60 --seed 11 --expect "$work/expect.tsv"
/usr/bin/python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
rows = [l.rstrip("\n").split("\t") for l in open(f"{work}/expect.tsv", encoding="utf-8")]
data = [r[1:] for r in rows[1:] if not r[0].startswith("#")]
def upper_ru(s):  # capitals as the program makes them: ё stays small
    return "".join(c.upper() if c != "ё" else c for c in s)
heads = [upper_ru(r[0].ljust(14)[:14] + r[1].ljust(200)[:200]) for r in data]
inns = [r[0] for r in data]
for i, r in enumerate(data):
    inn, name, tip, uadr, bvu = r[0], r[1], r[10], r[8], r[11]
    if inns.count(inn) != 1 or not bvu or len(name) < 12 or len(inn) not in (10, 12):
        continue
    needle = upper_ru(name)
    if sum(needle in h for h in heads) != 1:
        continue
    lines = [inn[:12].rstrip(), name[:200].rstrip(), tip[:2].rstrip(), uadr[:160].rstrip()]
    with open(f"{work}/expected.prm", "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode("cp1251"))
    with open(f"{work}/search.txt", "w", encoding="utf-8") as f:
        f.write(name)
    with open(f"{work}/bvu.txt", "w") as f:
        f.write(str(int(bvu[:2])))
    break
else:
    sys.exit("no water user fits")
PY
search=$(cat "$work/search.txt")
bvu=$(cat "$work/bvu.txt")
title='Справочник физических и юридических лиц'

# The driver runs inside the virtual X server's session: starts vpdir in
# the working directory, plays the person, waits for the end.
cat > "$work/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
set -uo pipefail
vpdir=$1 work=$2 title=$3 mode=$4 text=$5; shift 5
cd "$work"
"$vpdir" "$@" >>"$work/vpdir.log" 2>&1 &
pid=$!
windows() { xdotool search --onlyvisible --name "$title" 2>/dev/null; }
# Waits until n windows of the program are shown; prints the newest.
wait_windows() {
  local n=$1 i
  for i in $(seq 1 600); do
    local w; w=$(windows)
    if [ "$(printf '%s\n' "$w" | grep -c .)" -ge "$n" ]; then
      printf '%s\n' "$w" | tail -1; return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Waits until the program has had nothing to do for half a second (its
# processor time stands still), so keys reach it in the state it shows.
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null; }
wait_idle() {
  local last=-1 now i
  for i in $(seq 1 200); do
    sleep 0.25
    now=$(cpu) || return 0
    [ "$now" = "$last" ] && return 0
    last=$now
  done
}
main=$(wait_windows 1) || { echo "no main window"; exit 1; }
if [ "$mode" = import ]; then
  # The import ends with an information box: OK closes it.
  box=$(wait_windows 2) || { echo "no import message"; exit 1; }
  wait_idle
  xdotool windowfocus --sync "$box"; sleep 0.3; xdotool key Return
fi
wait_idle
xdotool windowfocus --sync "$main"; sleep 0.3
case $mode in
  import|select)
    # The list has the focus after it is filled; Tab leads to the search
    # text, Enter searches, and Enter in the list chooses the found line.
    xdotool key Tab; wait_idle
    xdotool type --delay 80 "$text"; wait_idle
    xdotool key Return; wait_idle
    xdotool key Return ;;
  exit)
    # From the list to "Выход" along the tab order, then Space presses it.
    for i in $(seq 1 10); do xdotool key Tab; sleep 0.1; done
    wait_idle
    xdotool key space ;;
esac
for i in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; status=$?; [ $status -eq 0 ] || echo "vpdir exited with $status"; exit $status; }
  sleep 0.1
done
echo "vpdir did not end"; kill "$pid"; exit 1
DRIVE
chmod +x "$work/drive.sh"

fail=0
session() {  # mode, search text, vpdir arguments...
  : >"$work/vpdir.log"
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" \
    "$work/drive.sh" "$vpdir" "$work" "$title" "$@"
}
run() {  # mode, search text, vpdir arguments...
  # Keys typed into a virtual X server can be lost on a machine loaded by
  # other work: a session that did not end as it should is played once
  # more (its log shown), and only a second failure counts.
  session "$@" && return 0
  echo "note: the run '$1' did not end as expected; its log, then once more:"
  cat "$work/vpdir.log"
  if ! session "$@"; then
    echo "FAIL: the run '$1' did not end as a person's session would"
    cat "$work/vpdir.log"; fail=1
  fi
}
check_bytes() {  # file, expected file, what
  if cmp -s "$1" "$2"; then
    echo "ok: $3"
  else
    echo "FAIL: $3"; od -c "$1" | head -20; fail=1
  fi
}
ini() {  # section key
  iconv -f CP1251 -t UTF-8 "$work/tarnel.ini" | tr -d '\r' |
    awk -v s="[$1]" -v k="$2" '/^\[/{in_s=($0==s)} in_s && index($0,k"=")==1{print substr($0,length(k)+2)}'
}

# 1. First start with "NEW": the directory is built from the workbook,
#    then the person finds the water user by name and chooses it.
run import "$search" NEW
check_bytes "$work/Sel_VP.prm" "$work/expected.prm" "NEW: the chosen water user in Sel_VP.prm"
[ "$(ini PATH SP)" = "$work" ] && echo "ok: [PATH] SP is the working directory" ||
  { echo "FAIL: [PATH] SP = $(ini PATH SP)"; fail=1; }
[ -z "$(ini EXIT BR)" ] && echo "ok: [EXIT] BR empty without a filter" ||
  { echo "FAIL: [EXIT] BR = $(ini EXIT BR)"; fail=1; }

# 2. No argument: "Выход" leaves four empty lines in the same file.
run exit ""
printf '\r\n\r\n\r\n\r\n' >"$work/empty.prm"
check_bytes "$work/Sel_VP.prm" "$work/empty.prm" "no argument, Выход: four empty lines"
[ "$(ls "$work" | grep -ci '^sel_vp.prm$')" = 1 ] && echo "ok: one hand-off file" ||
  { echo "FAIL: hand-off files: $(ls "$work")"; fail=1; }

# 3. The administration number: the list shows that administration, the
#    choice is handed over, and the filter is kept for the next start.
rm -f "$work/Sel_VP.prm"
run select "$search" "$bvu"
check_bytes "$work/Sel_VP.prm" "$work/expected.prm" "administration $bvu: the chosen water user"
[ "$(ini EXIT BR)" = "1,$((bvu - 1))" ] && echo "ok: [EXIT] BR = 1,$((bvu - 1))" ||
  { echo "FAIL: [EXIT] BR = $(ini EXIT BR)"; fail=1; }

if [ $fail -ne 0 ]; then echo "0 passed, 1 failed"; exit 1; fi
echo "e2e: 1 passed, 0 failed"
