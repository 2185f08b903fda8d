#!/usr/bin/env bash
# demo.sh - a whole three-node event night, in a few seconds.
#
# Builds a small board installation in a temporary directory (three node
# directories, each with its PCBOARD.DAT, and a weekly schedule for the
# main node), then runs main-node.sh for node 1 and secondary-node.sh for
# nodes 2 and 3 side by side, detached from any terminal. Prints what each
# node showed and the event log, and checks the outcome.
#
#   demo.sh                 run the night (veldra from $VELDRA or PATH)
#   demo.sh --prepare DIR   only build the installation in DIR
#
# The demo has its own shared bytes (VELDRA_CELLS in the temporary
# directory), so it never disturbs a board on the same machine. Set
# KEEP=1 to keep the temporary directory.
#
# Exit status: 0 when every node ended as it should, 1 otherwise.

set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# One PCBOARD.DAT of 198 items with CR LF line ends: item 91 names the
# node, item 113 is the configured event time. The other items are filler.
make_pcboard_dat() {
    local file=$1 node=$2 time=$3 i
    for ((i = 1; i <= 198; i++)); do
        case $i in
            91)  printf '%s\r\n' "$node" ;;
            113) printf '%s\r\n' "$time" ;;
            *)   printf 'demo item %d\r\n' "$i" ;;
        esac
    done >"$file"
}

prepare() {
    local dir=$1 n
    mkdir -p "$dir/bbs" || return 1
    for n in 1 2 3; do
        mkdir -p "$dir/bbs/node$n" || return 1
        make_pcboard_dat "$dir/bbs/node$n/PCBOARD.DAT" "$n" 04:30 || return 1
    done
    # Two events every day: 01:00 and 04:30. Tonight's is 04:30 (event 2),
    # so CHANGE sets the board to 01:00 for tomorrow.
    printf '01:00,1234567\r\n04:30,1234567\r\n' >"$dir/bbs/node1/TAVRIKON.DAT"
    # The night's own shared bytes: a new file reads 0 and 0.
    : >"$dir/cells"
}

# veldra takes its command line in upper case and finds names without
# regard to letter case; a blank or a parenthesis would split a name.
usable_dir() {
    case $1 in
        *[' ()']*) echo "demo: $1: a directory for veldra must not hold blanks or parentheses" >&2
                   return 1 ;;
    esac
}

if [ "${1:-}" = --prepare ]; then
    [ $# -eq 2 ] || { echo "usage: demo.sh --prepare DIR" >&2; exit 2; }
    usable_dir "$2" || exit 1
    prepare "$2"
    exit
fi

for tool in setsid timeout; do
    command -v "$tool" >/dev/null || { echo "demo: $tool is needed" >&2; exit 1; }
done

VELDRA=${VELDRA:-veldra}
if ! VELDRA=$(command -v "$VELDRA"); then
    echo "demo: veldra not found: put it on PATH or set VELDRA" >&2
    exit 1
fi
case $VELDRA in /*) ;; *) VELDRA=$PWD/$VELDRA ;; esac
export VELDRA

work=$(mktemp -d "${TMPDIR:-/tmp}/veldra-demo.XXXXXX") || exit 1
if [ "${KEEP:-0}" = 1 ]; then
    trap 'echo "demo: kept $work"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi
usable_dir "$work" || exit 1
prepare "$work" || exit 1

export VELDRA_CELLS=$work/cells
export BBS_DIR=$work/bbs

# Each node: its own session, without a terminal, input from /dev/null,
# console into a file, and a time limit so that a fault cannot hang the demo.
node() {
    local n=$1 script=$2
    shift 2
    env NODE_DIR="$BBS_DIR/node$n" "$@" \
        setsid -w timeout -k 5 50 bash "$here/$script" \
        >"$work/node$n.out" 2>&1 </dev/null
}

echo "demo: event night of three nodes in $work"
echo "demo: node 1 runs main-node.sh (EVENT 1 3), nodes 2 and 3 secondary-node.sh (WAIT 1)"
start=$SECONDS

node 1 main-node.sh NODES=3 WAIT_MINUTES=1 MIN_EVENT_SECONDS=6 &
main=$!
sleep 1
node 2 secondary-node.sh WAIT_MINUTES=1 &
second=$!
node 3 secondary-node.sh WAIT_MINUTES=1 &
third=$!

wait "$main";   main_status=$?
wait "$second"; second_status=$?
wait "$third";  third_status=$?
elapsed=$((SECONDS - start))

# The consoles, without colour sequences and carriage returns.
for n in 1 2 3; do
    echo
    echo "---- node $n console"
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r$//' -e '/^ *$/d' "$work/node$n.out"
done

log=$work/bbs/TAVRIKON.LOG
echo
echo "---- $log"
tr -d '\r' <"$log"
echo

failures=0
fail() { echo "demo: FAILED: $*" >&2; failures=$((failures + 1)); }

[ "$main_status" = 0 ]   || fail "main-node.sh for node 1 ended with status $main_status, not 0"
[ "$second_status" = 0 ] || fail "secondary-node.sh for node 2 ended with status $second_status, not 0"
[ "$third_status" = 0 ]  || fail "secondary-node.sh for node 3 ended with status $third_status, not 0"

# Each node's own lines, in the order the protocol writes them.
expect_lines() {
    local n=$1 want got
    shift
    want=$(printf '%s\n' "$@")
    got=$(tr -d '\r' <"$log" | sed -n "s/^[0-9-]* [0-9:]* Node $n - //p")
    [ "$got" = "$want" ] || fail "node $n logged:"$'\n'"$got"$'\n'"instead of:"$'\n'"$want"
}
expect_lines 1 "Node Down Counter Updated" "Waiting for Secondary Nodes" \
    "Event Started" "Event Ended"
for n in 2 3; do
    expect_lines "$n" "Node Down Counter Updated" "Waiting for Event StartUp" \
        "Waiting for Event Completion" "Event Completion Detected"
done

event_time=$(sed -n '113{s/\r$//;p}' "$BBS_DIR/node1/PCBOARD.DAT")
[ "$event_time" = 01:00 ] || fail "node 1's event time is '$event_time' after CHANGE, not 01:00"
grep -q "tonight's event: 2" "$work/node1.out" || fail "CHANGE did not report event 2 on node 1"

cells=$(od -An -tu1 "$VELDRA_CELLS" | tr -s ' ')
[ "$cells" = " 0 0" ] || fail "the shared bytes are$cells after END, not 0 0"

if ((failures > 0)); then
    echo "demo: $failures check(s) failed after ${elapsed} s" >&2
    exit 1
fi
echo "demo: statuses main 0, secondaries 0 and 0; event night done in ${elapsed} s"
