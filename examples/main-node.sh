#!/usr/bin/env bash
# main-node.sh - the main node's part of the nightly event.
#
# Copy this script, set the variables below (or pass them in the
# environment) and replace the three PLACEHOLDER functions with your own
# commands. Run it at event time, once per night, as the user that runs the
# nodes (from a systemd timer, cron, or the board's own event hook), at the
# same time as secondary-node.sh runs on every other node. From cron, as
# the node's user, with NO_COLOR set so that the status lines reach cron's
# mail (or the journal) without colour codes:
#   30 4 * * *  bbs1  NO_COLOR=1 /usr/local/lib/bbs/node1.sh
# or a systemd timer of the board's own (the README's bbs-node@.timer, whose
# unit gives the script its variables, its umask and NO_COLOR=1). The copy
# lies outside the board's directory, which every node's user may write.
#
# What it does:
#   1. veldra EVENT (or SYSOP) counts this node down, waits until every node
#      is down, and starts the event; the secondary nodes now wait.
#   2. veldra CHANGE rotates the board's event time, when the node
#      directory holds a TAVRIKON.DAT schedule; its exit status (1-15) is
#      the number of the event that is due tonight.
#   3. The maintenance runs.
#   4. veldra END ends the event and releases the secondary nodes.
#   5. The board is started again.
#
# Exit status: 0 when the night went as planned, also when the operator
# chose to reactivate the board; 1 when the event did not run as planned
# (not all nodes came down in time, no answer from the operator, a rejected
# command line, a log locked by another program, a failed END); 2 after a
# fatal stop of veldra.

set -u

VELDRA=${VELDRA:-veldra}
BBS_DIR=${BBS_DIR:-/srv/bbs}           # holds TAVRIKON.LOG, shared by all nodes
NODE_DIR=${NODE_DIR:-$BBS_DIR/node1}   # this node's PCBOARD.DAT and TAVRIKON.DAT
NODES=${NODES:-3}                      # number of nodes, this one included (1-9)
WAIT_MINUTES=${WAIT_MINUTES:-10}       # how long to wait for the other nodes (1-60)
SYSOP_MINUTES=${SYSOP_MINUTES:-}       # set (1-60) to ask the operator at the console
# The secondary nodes look at the event flag every 2 seconds; an event that
# is started and ended faster than that can pass them by. The event is held
# at least this long before END.
MIN_EVENT_SECONDS=${MIN_EVENT_SECONDS:-6}

say() { printf 'main-node: %s\n' "$*"; }

# ---- PLACEHOLDER: the maintenance --------------------------------------
# Runs while the event is active. $1 is tonight's event number from
# CHANGE, or 0 when there is no schedule.
maintenance() {
    case $1 in
        1) say "PLACEHOLDER event 1: back up the message bases" ;;
        2) say "PLACEHOLDER event 2: pack the message bases, sort the users" ;;
        *) say "PLACEHOLDER event $1: nightly maintenance" ;;
    esac
}

# ---- PLACEHOLDER: start the board again --------------------------------
restart_board() {
    say "PLACEHOLDER: start the board on this node again"
}

# ---- PLACEHOLDER: tell someone -----------------------------------------
alert() {
    say "PLACEHOLDER alert: $*" >&2
}

veldra_node() { "$VELDRA" LOG "$BBS_DIR" PCBOARD "$NODE_DIR" "$@"; }

# The schedule file's name is matched without regard to letter case, as
# veldra does.
has_schedule() {
    [ -n "$(find "$NODE_DIR" -maxdepth 1 -type f -iname tavrikon.dat -print -quit 2>/dev/null)" ]
}

# Rotates the event time; prints tonight's event number (0 when unknown).
rotate() {
    local status
    if ! has_schedule; then
        echo 0
        return
    fi
    "$VELDRA" CHANGE "$NODE_DIR" >&2
    status=$?
    case $status in
        [1-9] | 1[0-5]) echo "$status" ;;
        *)  alert "event rotation failed (veldra CHANGE status $status)"
            echo 0 ;;
    esac
}

# The event is active: maintenance, then END.
run_event() {
    local started=$SECONDS event status
    event=$(rotate)
    say "tonight's event: $event"
    maintenance "$event"
    while ((SECONDS - started < MIN_EVENT_SECONDS)); do sleep 1; done
    veldra_node END
    status=$?
    say "veldra END: status $status"
    if ((status != 0)); then
        alert "veldra END gave status $status; clearing the shared bytes"
        "$VELDRA" RESET
        return 1
    fi
}

# Something went wrong: make sure no secondary node is held, bring the
# board back.
give_up() {
    alert "$1"
    "$VELDRA" RESET
    restart_board
    exit "$2"
}

result=0
if [ -n "$SYSOP_MINUTES" ]; then
    veldra_node SYSOP "$WAIT_MINUTES" "$SYSOP_MINUTES" "$NODES"
    status=$?
    say "veldra SYSOP: status $status"
    case $status in
        4)   run_event || result=1 ;;           # maintenance chosen
        0)   say "operator reactivated the board; no maintenance tonight" ;;
        16)  give_up "no event tonight (veldra SYSOP status 16)" 1 ;;
        *)   give_up "veldra stopped (status $status)" 2 ;;
    esac
else
    veldra_node EVENT "$WAIT_MINUTES" "$NODES"
    status=$?
    say "veldra EVENT: status $status"
    case $status in
        0)   run_event || result=1 ;;
        16)  give_up "no event tonight (veldra EVENT status 16)" 1 ;;
        *)   give_up "veldra stopped (status $status)" 2 ;;
    esac
fi

restart_board
exit "$result"
