# bash completion for veldra-bridge                         -*- shell-script -*-
#
# Completes its two options, and a node's configuration file: the .conf
# files of /etc/veldra/bridge when the word is empty, else file names.

_veldra_bridge() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    ((COMP_CWORD == 1)) || return 0
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
        return 0
    fi
    compopt -o filenames 2>/dev/null
    if [ -z "$cur" ] && [ -d /etc/veldra/bridge ]; then
        mapfile -t COMPREPLY < <(compgen -G "/etc/veldra/bridge/*.conf")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}
complete -F _veldra_bridge veldra-bridge
