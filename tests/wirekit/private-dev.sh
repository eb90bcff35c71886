#!/usr/bin/env bash
# private-dev.sh FOLDER COMMAND [ARG...]: runs COMMAND with a /dev of its own
# in a private mount namespace: a fresh file system on /dev that holds a real
# null device, every other entry a link to the machine's (seen through FOLDER,
# the caller's own temporary folder). The machine's /dev is never touched. When
# COMMAND has ended, prints what /dev/null then is: its type, its device
# numbers and whether it is still the node made before COMMAND ("null device:
# character special file 1,3 kept" unless a program replaced it, even by
# another device) and exits with COMMAND's status. Without the rights for a namespace (not root, no unshare) COMMAND
# runs as it is and the line says "null device: not private".
set -uo pipefail
if [ "${1:-}" = --inside ]; then
  folder="$2"
  shift 2
  machine="$folder/machine-dev"
  mkdir -p "$machine"
  mount --rbind /dev "$machine" || exit 125
  mount -t tmpfs -o mode=755 vekdev /dev || exit 125
  for entry in "$machine"/*; do
    ln -s "$entry" "/dev/${entry##*/}"
  done
  rm -f /dev/null
  mknod -m 666 /dev/null c 1 3 || exit 125
  made="$(stat -c %d:%i /dev/null)"
  "$@"
  status=$?
  node=replaced
  [ "$(stat -c %d:%i /dev/null 2>&1)" = "$made" ] && node=kept
  echo "null device: $(stat -c '%F %t,%T' /dev/null 2>&1) $node"
  exit "$status"
fi
folder="$1"
shift
if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
  exec unshare -m --propagation private "$0" --inside "$folder" "$@"
fi
"$@"
status=$?
echo "null device: not private"
exit "$status"
