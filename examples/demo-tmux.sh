#!/usr/bin/env bash
# demo-tmux.sh - the three-node event night of demo.sh, side by side in tmux.
#
# Node 1 (main-node.sh), node 2 and node 3 (secondary-node.sh) each get a
# pane with a terminal of its own, so their screens are cleared and their
# waiting lines move down the pane as on the board's consoles; a fourth pane
# follows the event log. Press Enter in a node's pane when it is done to
# close it; end the whole session with: tmux kill-session -t NAME (the name
# is printed). With SYSOP_MINUTES set, node 1
# runs SYSOP and waits for Ctrl+End (maintenance) or Ctrl+Home (reactivate)
# in its pane.
#
#   demo-tmux.sh            start the session and attach to it
#   DETACHED=1 demo-tmux.sh start it without attaching (tmux attach -t NAME)
#
# veldra is taken from $VELDRA or PATH. The temporary directory is left
# behind for you to look at; its name is printed.

set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

command -v tmux >/dev/null || { echo "demo-tmux: tmux is needed" >&2; exit 1; }
VELDRA=${VELDRA:-veldra}
if ! VELDRA=$(command -v "$VELDRA"); then
    echo "demo-tmux: veldra not found: put it on PATH or set VELDRA" >&2
    exit 1
fi
case $VELDRA in /*) ;; *) VELDRA=$PWD/$VELDRA ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/veldra-demo.XXXXXX") || exit 1
"$here/demo.sh" --prepare "$work" || exit 1
session=veldra-demo-${work##*.}

# Every pane starts with the same environment: the demo's own shared bytes,
# the shared log directory and the binary.
common="export VELDRA='$VELDRA' VELDRA_CELLS='$work/cells' BBS_DIR='$work/bbs';"
# shellcheck disable=SC2016 # expanded in the pane, not here
hold='status=$?; echo; echo "exit status $status - press Enter"; read -r _'

tmux new-session -d -s "$session" -x 200 -y 50 \
    "$common NODE_DIR='$work/bbs/node1' NODES=3 WAIT_MINUTES=1 SYSOP_MINUTES='${SYSOP_MINUTES:-}' bash '$here/main-node.sh'; $hold"
tmux set-option -t "$session" remain-on-exit off >/dev/null
tmux split-window -t "$session" -h \
    "sleep 1; $common NODE_DIR='$work/bbs/node2' WAIT_MINUTES=1 bash '$here/secondary-node.sh'; $hold"
tmux split-window -t "$session" -v \
    "sleep 1; $common NODE_DIR='$work/bbs/node3' WAIT_MINUTES=1 bash '$here/secondary-node.sh'; $hold"
tmux select-pane -t "$session:0.0"
tmux split-window -t "$session" -v \
    "cd '$work/bbs'; sleep 0.5; tail -n +1 -F TAVRIKON.LOG"
tmux select-pane -t "$session:0.0"

echo "demo-tmux: session $session, files in $work"
if [ "${DETACHED:-0}" = 1 ] || [ ! -t 1 ]; then
    echo "demo-tmux: attach with: tmux attach -t $session"
else
    exec tmux attach -t "$session"
fi
