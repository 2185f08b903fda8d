# bash completion for veldra-rotate-log                     -*- shell-script -*-
#
# Completes its options, and the log: TAVRIKON.LOG and the directories
# that may lead to one.

_veldra_rotate_log() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        -k | -w) return 0 ;;  # a number
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-k -z -w --help --version" -- "$cur")
        return 0
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -G "${cur}*TAVRIKON.LOG")
    return 0
}
complete -F _veldra_rotate_log veldra-rotate-log
