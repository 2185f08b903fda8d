# bash completion for veldractl                             -*- shell-script -*-
#
# Completes the commands, each command's options, directories after --log
# and schedule, weekday names after --day, and files after --svg and
# --cells.

_veldractl() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="status report schedule check"
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
        return 0
    fi
    case $prev in
        --log)
            # a directory, a log file (TAVRIKON.LOG.1), or - for standard input
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0 ;;
        --svg | --cells)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0 ;;
        --day)
            mapfile -t COMPREPLY < <(compgen -W "sunday monday tuesday wednesday thursday friday saturday" -- "$cur")
            return 0 ;;
        --nights | --within | --max-event | -w | --warning | -c | --critical | -t | --timeout)
            return 0 ;;
    esac
    local options
    case ${COMP_WORDS[1]} in
        status) options="--log --cells --watch --max-event --help --version" ;;
        report) options="--log --cells --rotated --nights --json --svg --max-event --help --version" ;;
        schedule) options="--day --help --version" ;;
        check) options="--log --cells --within --max-event -w --warning -c --critical -t --timeout -V --version -h --help" ;;
        *) return 0 ;;
    esac
    if [[ $cur == -* || ${COMP_WORDS[1]} != schedule ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return 0
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}
complete -F _veldractl veldractl
