# The figures of one run of a bench script as one JSON line, for
# bench/compare. Sourced by the bench scripts, after `root` is set:
#
#   figures_start SUITE [KEY=VALUE ...]   the suite and what changes its figures
#   figure NAME VALUE UNIT [YARDSTICK]    one figure; a VALUE that is no number is null
#   figures_write                         the line, appended to BENCH_FIGURES
#
# BENCH_FIGURES defaults to build/bench/figures.jsonl. The line holds the
# suite, its parameters, the machine (with the load average), the commit
# (and whether the tree differed from it) and the date, all as the run
# began, and every figure with its unit and the yardstick it was measured
# beside in the same run.

figures_file=${BENCH_FIGURES:-$root/build/bench/figures.jsonl}
figures_suite=
figures_params=
figures_list=
figures_load=
figures_commit=
figures_dirty=false
figures_date=

json_text() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\t'/ }
  printf '"%s"' "${s//$'\n'/ }"
}

# bc writes ".86" for 0.86, which JSON does not take.
json_number() {
  local n=$1
  [[ $n =~ ^(-?)\.([0-9]+)$ ]] && n="${BASH_REMATCH[1]}0.${BASH_REMATCH[2]}"
  if [[ $n =~ ^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?$ ]]; then printf '%s' "$n"; else printf null; fi
}

figures_start() {
  figures_suite=$1
  shift
  figures_params= figures_list=
  figures_load=$(cut -d' ' -f1 /proc/loadavg)
  figures_date=$(date -u '+%Y-%m-%d %H:%M UTC')
  # The commit as the run began: the tree may move on while it runs.
  figures_commit=$(git -C "$root" rev-parse HEAD 2>/dev/null) || figures_commit=unknown
  figures_dirty=false
  [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ] && figures_dirty=true
  local kv
  for kv in "$@"; do
    local value
    value=$(json_number "${kv#*=}")
    [ "$value" = null ] && value=$(json_text "${kv#*=}")
    figures_params+="${figures_params:+,}$(json_text "${kv%%=*}"):$value"
  done
}

figure() {
  figures_list+="${figures_list:+,}{\"name\":$(json_text "$1"),\"value\":$(json_number "$2"),\"unit\":$(json_text "$3"),\"yardstick\":$(json_text "${4:-}")}"
}

figures_write() {
  local cpu
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  local machine
  machine="{\"processors\":$(nproc),\"cpu\":$(json_text "$cpu"),\"kernel\":$(json_text "$(uname -sr)"),\"host\":$(json_text "$(uname -n)"),\"load\":$(json_number "$figures_load")}"
  mkdir -p "$(dirname "$figures_file")"
  printf '{"suite":%s,"params":{%s},"machine":%s,"commit":%s,"dirty":%s,"date":%s,"figures":[%s]}\n' \
    "$(json_text "$figures_suite")" "$figures_params" "$machine" "$(json_text "$figures_commit")" "$figures_dirty" \
    "$(json_text "$figures_date")" "$figures_list" >>"$figures_file"
  echo "figures: $figures_file"
}
