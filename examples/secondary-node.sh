#!/usr/bin/env bash
# secondary-node.sh - a secondary node's part of the nightly event.
#
# Copy this script for every node but the main one, set the variables
# below (or pass them in the environment) and replace the PLACEHOLDER
# functions with your own commands. Run it at event time, at the same time
# as main-node.sh runs on the main node; from cron as main-node.sh says,
# with NO_COLOR=1:
#   30 4 * * *  bbs2  NO_COLOR=1 /usr/local/lib/bbs/node2.sh
#
# What it does:
#   1. veldra WAIT counts this node down, waits for the main node to start
#      the event, and then, without a time limit, for the main node to end
#      it.
#   2. The board is started again on this node, whatever happened.
#
# Give WAIT_MINUTES at least the main node's WAIT_MINUTES: the main node
# waits that long for the slowest node, and this node must still be
# waiting when the event starts.
#
# Exit status: 0 when the event ran and ended; 1 when this node saw no
# event start in time (or its command line was rejected); 2 after a fatal
# stop of veldra.

set -u

VELDRA=${VELDRA:-veldra}
BBS_DIR=${BBS_DIR:-/srv/bbs}           # holds TAVRIKON.LOG, shared by all nodes
NODE_DIR=${NODE_DIR:-$BBS_DIR/node2}   # this node's PCBOARD.DAT
WAIT_MINUTES=${WAIT_MINUTES:-10}       # how long to wait for the event start (1-60)

say() { printf 'secondary-node: %s\n' "$*"; }

# ---- PLACEHOLDER: start the board again --------------------------------
restart_board() {
    say "PLACEHOLDER: start the board on this node again"
}

# ---- PLACEHOLDER: tell someone -----------------------------------------
alert() {
    say "PLACEHOLDER alert: $*" >&2
}

"$VELDRA" LOG "$BBS_DIR" PCBOARD "$NODE_DIR" WAIT "$WAIT_MINUTES"
status=$?
say "veldra WAIT: status $status"
case $status in
    0)  result=0 ;;
    16) alert "no event start seen (veldra WAIT status 16)"
        result=1 ;;
    *)  alert "veldra stopped (status $status)"
        result=2 ;;
esac

restart_board
exit "$result"
