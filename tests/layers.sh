#!/usr/bin/env bash
# The layers of src/, visible in what each file includes: a folder
# includes only itself and the folders below it,
#   main -> run -> coordination, rotation, command -> console -> night
#   -> text -> host, with files (the text-file layer) on text,
# and veldractl (ctl) sits beside the run, over the same steps, in rooms
# one on the other: its outputs on the judgement of a night, the judgement
# on the log read into nights, never back. The top of the program (run/)
# is included by main.cpp alone. Behind the seam (host/) the Linux code
# (linux/) is on the DOS emulation (dos/), which takes its letter case from
# text/; only the two mains make the Linux host. The system's own headers
# are included behind the seam alone.
# veldra-rotate-log (rotatelog) sits on linux/ as the bridge does.
set -uo pipefail
src=${1:?usage: layers.sh SRC_DIR}
declare -A below=(
  [host]="host"
  [dos]="dos text host"
  [linux]="linux dos text host"
  [text]="text host"
  [files]="files text host"
  [night]="night text host"
  [console]="console night text host"
  [command]="command console night text host"
  [coordination]="coordination console files night text host"
  [rotation]="rotation console files night text host"
  [run]="run coordination rotation command console files night text host"
  [ctl]="ctl/outputs ctl/judgement ctl/reading coordination rotation command console files night text host"
  [ctl/outputs]="ctl/outputs ctl/judgement ctl/reading coordination rotation command console files night text host"
  [ctl/judgement]="ctl/judgement ctl/reading coordination night text host"
  [ctl/reading]="ctl/reading coordination files night text host"
  [bridge]="bridge linux dos text host"
  [rotatelog]="rotatelog linux dos text host"
)
# A file's own allowance beyond its folder's: the mains make the Linux host.
declare -A also=(
  [ctl/main.cpp]="linux"
)
# The folder a path is in, as the layers name it: ctl/ by its rooms.
layer() {
  case $1 in
    ctl/*/*) local rest=${1#ctl/}; echo "ctl/${rest%%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}
# System headers (POSIX, Linux and C: every <....h>) are included behind
# the seam alone: in linux/, and in the three mains, which make their
# program's host and hold no code a test drives.
declare -A systemHeadersAllowed=(
  [main.cpp]=1
  [ctl/main.cpp]=1
  [bridge/main.cpp]=1
)
# Files that still make system calls above the seam, until their owners
# move those calls into linux/. Each leaves this list as it moves; one
# listed that includes no system header fails. None is left.
declare -A systemHeadersNotYetMoved=(
)
systemHeadersOf() { sed -n 's/^#include <\([^>]*\.h\)>.*/\1/p' "$1"; }
status=0
cd "$src" || exit 2
for file in "${!systemHeadersNotYetMoved[@]}"; do
  if [ ! -f "$file" ] || [ -z "$(systemHeadersOf "$file")" ]; then
    echo "$file includes no system header: take it off the list of files not yet moved behind the seam"
    status=1
  fi
done
while IFS= read -r file; do
  folder=$(layer "$file")
  if [ "$folder" != linux ] && [ -z "${systemHeadersAllowed[$file]+set}" ] &&
     [ -z "${systemHeadersNotYetMoved[$file]+set}" ]; then
    while IFS= read -r header; do
      echo "$file includes <$header>: system headers belong behind the seam, in linux/"
      status=1
    done < <(systemHeadersOf "$file")
  fi
  [ "$folder" = "$file" ] && continue  # main.cpp: the top of everything
  if [ -z "${below[$folder]+set}" ]; then
    echo "$file: the folder $folder/ has no place among the layers"
    status=1
    continue
  fi
  while IFS= read -r included; do
    target=$(layer "$included")
    case " ${below[$folder]} ${also[$file]:-} " in
      *" $target "*) ;;
      *) echo "$file includes $included: $folder/ may include only ${below[$folder]}"; status=1 ;;
    esac
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)
exit $status
