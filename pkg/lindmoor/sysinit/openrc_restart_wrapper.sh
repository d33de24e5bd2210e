#!/bin/bash
# Runs the ExecStart= command of a systemd unit in the foreground and runs it
# again one second after each end, as systemd does for a unit that restarts
# always. The unit file is read afresh each time, so an edited unit takes
# effect at the next start; while it is missing, the wrapper only waits.
readonly UNIT_PATH="$1"

while true; do
  if [[ -f "${UNIT_PATH}" ]]; then
    # Every ExecStart= line, the text after its first "=": an empty one (a
    # drop-in clearing the command) evaluates to nothing.
    commands="$(sed -n 's/^ExecStart=//p' "${UNIT_PATH}")"
    eval "${commands}"
  fi
  sleep 1
done
