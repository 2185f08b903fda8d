# bash completion for veldra                                -*- shell-script -*-
#
# Completes the keywords (in upper case, from a prefix in any case) and
# directories after LOG, PCBOARD and CHANGE. Number parameters (EVENT,
# SYSOP, WAIT, SET) get no completion; after them keywords are offered
# again. Nothing is offered after CHANGE's directory: veldra ignores it.

_veldra() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local keywords="DISPLAY END EVENT LOG PCBOARD RESET SET SYSOP WAIT CHANGE"
    local i word numbers=0 want=keyword after_change=0

    # Walk the words before the cursor as veldra takes them: a keyword,
    # then its parameters by position.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]^^}
        if ((numbers > 0)); then
            numbers=$((numbers - 1))
            continue
        fi
        case $want in
            dir)
                # After CHANGE's directory the rest of the line is ignored.
                if ((after_change)); then want=ignored; else want=keyword; fi
                continue ;;
            ignored) continue ;;
        esac
        case $word in
            EVENT) numbers=2 ;;
            SYSOP) numbers=3 ;;
            WAIT)  numbers=1 ;;
            SET)   numbers=2 ;;
            LOG | PCBOARD) want=dir ;;
            CHANGE) want=dir after_change=1 ;;
        esac
    done

    COMPREPLY=()
    if ((numbers > 0)) || [[ $want == ignored ]]; then
        return 0
    fi
    if [[ $want == dir ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return 0
    fi
    local upper=${cur^^} k
    for k in $keywords; do
        [[ $k == "$upper"* ]] && COMPREPLY+=("$k")
    done
    return 0
}
complete -F _veldra veldra
