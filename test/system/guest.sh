# A scripted guest for the daemon's system tests: docker, crictl, runc,
# systemctl, journalctl, service and sudo in one bash file. Each command is
# a link to a small stub that sets STATE and FAKEBIN and sources this file.
#
# State, all in $STATE:
#   containers  one line per container: ID NAMESPACE STATE (running, paused, exited)
#   kubelet     "active" or "inactive"; kubelet.enabled "enabled" or "disabled"
#   log         every command line run, one a line, in order
#   failures    lines PREFIX|COUNT|EXIT|STDERR: the next COUNT command lines
#               that begin with PREFIX fail with EXIT and print STDERR
#   hold        PREFIX: the next command line that begins with it waits until
#               a line is written to the FIFO hold.fifo
#   nofile      the soft descriptor limit that the last command started with
set -u
export PATH="$FAKEBIN"
name=${0##*/}
line="$name $*"
printf '%s\n' "$line" >>"$STATE/log"

fail_if_scripted() {
  [ -s "$STATE/failures" ] || return 0
  local out="" hit="" prefix count code err
  while IFS='|' read -r prefix count code err; do
    if [ -z "$hit" ] && [ "$count" -gt 0 ] && [ "${line#"$prefix"}" != "$line" ]; then
      hit="$code|$err"
      count=$((count - 1))
    fi
    out+="$prefix|$count|$code|$err"$'\n'
  done <"$STATE/failures"
  printf '%s' "$out" >"$STATE/failures"
  if [ -n "$hit" ]; then
    printf '%s\n' "${hit#*|}" >&2
    exit "${hit%%|*}"
  fi
}
fail_if_scripted
ulimit -Sn >"$STATE/nofile"

if [ -s "$STATE/hold" ]; then
  hold=$(cat "$STATE/hold")
  if [ "${line#"$hold"}" != "$line" ]; then
    : >"$STATE/hold"
    read -r _ <"$STATE/hold.fifo"
  fi
fi

set_state() { # ID NEWSTATE
  local id=$1 new=$2 found="" out="" cid ns st
  while read -r cid ns st; do
    if [ "$cid" = "$id" ]; then
      found=1
      st=$new
    fi
    out+="$cid $ns $st"$'\n'
  done <"$STATE/containers"
  printf '%s' "$out" >"$STATE/containers"
  [ -n "$found" ]
}

state_of() { awk -v id="$1" '$1 == id { print $3 }' "$STATE/containers"; }

docker_cmd() {
  local verb=$1
  shift
  case $verb in
  ps)
    local want="" regex="" all=""
    while [ $# -gt 0 ]; do
      case $1 in
      -a) all=1 ;;
      --filter) shift; want=${1#status=} ;;
      --filter=name=*) regex=${1#--filter=name=} ;;
      --format=*) ;;
      *) echo "docker ps: unknown argument $1" >&2; exit 125 ;;
      esac
      shift
    done
    local cid ns st
    while read -r cid ns st; do
      [ -n "$all" ] || [ -z "$want" ] || [ "$st" = "$want" ] || continue
      [ -n "$all" ] || [ -n "$want" ] || [ "$st" = running ] || continue
      printf 'k8s_app_pod-%s_%s_uid_0\n' "$cid" "$ns" | grep -Eq -- "$regex" || continue
      printf '%s\n' "$cid"
    done <"$STATE/containers"
    ;;
  pause | unpause)
    local from=running to=paused
    [ "$verb" = unpause ] && from=paused to=running
    for id in "$@"; do
      if [ "$(state_of "$id")" != "$from" ]; then
        echo "Error response from daemon: Container $id is not $from" >&2
        exit 1
      fi
      set_state "$id" "$to"
    done
    printf '%s\n' "$@"
    ;;
  *) echo "docker: '$verb' is not scripted" >&2; exit 125 ;;
  esac
}

crictl_cmd() {
  [ "${1:-}" = ps ] || { echo "crictl: '$*' is not scripted" >&2; exit 1; }
  shift
  local ns=""
  while [ $# -gt 0 ]; do
    case $1 in
    -a | --quiet) ;;
    --label) shift; ns=${1#io.kubernetes.pod.namespace=} ;;
    *) echo "crictl ps: unknown argument $1" >&2; exit 1 ;;
    esac
    shift
  done
  awk -v ns="$ns" 'ns == "" || $2 == ns { print $1 }' "$STATE/containers"
}

runc_cmd() {
  if [ "${1:-}" = --root ]; then
    shift 2
  fi
  case ${1:-} in
  list)
    if [ ! -s "$STATE/containers" ]; then
      echo null
      return
    fi
    awk 'BEGIN { printf "[" } { printf "%s{\"id\":\"%s\",\"pid\":1,\"status\":\"%s\",\"bundle\":\"/b\"}", (NR > 1 ? "," : ""), $1, $3 } END { print "]" }' "$STATE/containers"
    ;;
  pause | resume)
    local from=running to=paused
    [ "$1" = resume ] && from=paused to=running
    if [ "$(state_of "$2")" != "$from" ]; then
      echo "container $2 is not $from" >&2
      exit 1
    fi
    set_state "$2" "$to"
    ;;
  *) echo "runc: '$*' is not scripted" >&2; exit 1 ;;
  esac
}

kubelet_is() { [ "$(cat "$STATE/kubelet")" = "$1" ]; }

case $name in
sudo)
  if [ "${1:-}" = -s ]; then
    shift
    [ "${1:-}" = eval ] && shift
    exec /bin/bash -c "$*"
  fi
  exec "$@"
  ;;
docker) docker_cmd "$@" ;;
crictl) crictl_cmd "$@" ;;
runc) runc_cmd "$@" ;;
systemctl)
  case "$*" in
  --version) echo "systemd 252 (252.30-1~deb12u2)" ;;
  "is-active --quiet service kubelet") kubelet_is active ;;
  "disable --now kubelet")
    echo disabled >"$STATE/kubelet.enabled"
    echo inactive >"$STATE/kubelet"
    ;;
  daemon-reload) ;;
  "start kubelet") echo active >"$STATE/kubelet" ;;
  *) echo "systemctl: '$*' is not scripted" >&2; exit 1 ;;
  esac
  ;;
journalctl) echo "-- Journal begins --"; echo "kubelet[42]: scripted journal line" ;;
service)
  case "$*" in
  "kubelet status") kubelet_is active || exit 3 ;;
  "kubelet start") echo active >"$STATE/kubelet"; echo " * Starting kubelet ... [ ok ]" ;;
  "kubelet stop") echo inactive >"$STATE/kubelet"; echo " * Stopping kubelet ... [ ok ]" ;;
  *) echo "service: '$*' is not scripted" >&2; exit 1 ;;
  esac
  ;;
*) echo "$name: not scripted" >&2; exit 127 ;;
esac
