#!/usr/bin/env bash
# The daemon on a real node: systemd, Docker, containerd, runc and HAProxy in
# a throw-away machine, with the shipped unit, proxy configuration and action
# script. One case a run:  node_test.sh BUILD_DIR CASE
#
# Exits 77 (skipped) with one line when the machine cannot make namespaces;
# under CI=true that is a failure.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
CASE=$2
source "$(dirname "$0")/../support/node/lib.sh"

skip() {
  if [ "${CI:-}" = true ]; then
    say "FAIL: the test node is needed in CI: $*"
    exit 1
  fi
  say "SKIP: test node not available here: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root"
unshare --mount --pid --net --fork true 2>/dev/null || skip "cannot make namespaces"

fail() {
  say "FAIL: $CASE: $*"
  say "--- daemon log"
  daemon_log 2>/dev/null | grep -v '^[IW][0-9]' | tail -n 40 >&2 || true
  say "--- proxy log"
  tail -n 20 "$(node_root)/var/log/haproxy.log" >&2 2>/dev/null || true
  exit 1
}
expect() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || fail "$what"
}
expect_eq() { # DESCRIPTION WANT GOT
  [ "$2" = "$3" ] || fail "$1: want [$2], got [$3]"
}

interval=2s

kubelet_active() { in_node systemctl is-active kubelet 2>/dev/null || true; }
kubelet_enabled() { in_node systemctl is-enabled kubelet 2>/dev/null || true; }

docker_node() {
  node_up
  load_images
  add_kubelet
  add_docker_pods kube-system 3
  add_docker_pods default 2
  install_proxy
}

# Idle: only kube-system freezes and the kubelet is stopped and disabled; one
# TLS connection through the proxy wakes them and reaches the API server.
case_docker() {
  docker_node
  install_daemon docker "$interval"
  expect "a pause after the idle interval" wait_for_log "Paused 3 containers"
  expect_eq "kube-system after the pause" " 3 paused" "$(docker_states kube-system)"
  expect_eq "default after the pause" " 2 running" "$(docker_states default)"
  expect_eq "kubelet after the pause" inactive "$(kubelet_active)"
  expect_eq "kubelet's boot setting after the pause" disabled "$(kubelet_enabled)"
  expect "the marker after the pause" in_node test -e /paused
  expect "a connection through the proxy" through_proxy
  expect_eq "kube-system after the wake" " 3 running" "$(docker_states kube-system)"
  expect_eq "kubelet after the wake" active "$(kubelet_active)"
  expect_eq "kubelet's boot setting after the wake" disabled "$(kubelet_enabled)"
  expect "no marker after the wake" in_node test ! -e /paused
}

# containerd with real runc under /run/containerd/runc/k8s.io.
case_containerd() {
  node_up
  load_images
  add_kubelet
  setup_containerd
  add_containerd_pods kube-system 3
  add_containerd_pods default 1
  install_proxy
  install_daemon containerd "$interval"
  expect "a pause after the idle interval" wait_for_log "Paused 3 containers"
  local root=/run/containerd/runc/k8s.io
  expect_eq "after the pause" "default-1 running kube-system-1 paused kube-system-2 paused kube-system-3 paused" \
    "$(runc_states $root | tr '\n' ' ' | sed 's/ $//')"
  expect_eq "kubelet after the pause" inactive "$(kubelet_active)"
  expect "a connection through the proxy" through_proxy
  expect_eq "after the wake" "default-1 running kube-system-1 running kube-system-2 running kube-system-3 running" \
    "$(runc_states $root | tr '\n' ' ' | sed 's/ $//')"
  expect_eq "kubelet after the wake" active "$(kubelet_active)"
}

# CRI-O's form: runc at its default root.
case_crio() {
  node_up
  add_kubelet
  setup_runc_default_root
  add_runc_pods kube-system 2
  add_runc_pods default 1
  install_proxy
  install_daemon cri-o "$interval"
  expect "a pause after the idle interval" wait_for_log "Paused 2 containers"
  expect_eq "after the pause" "default-1 running kube-system-1 paused kube-system-2 paused" \
    "$(runc_states | tr '\n' ' ' | sed 's/ $//')"
  expect "a connection through the proxy" through_proxy
  expect_eq "after the wake" "default-1 running kube-system-1 running kube-system-2 running" \
    "$(runc_states | tr '\n' ' ' | sed 's/ $//')"
}

# OpenRC's form: no systemctl; the generated init script and restart
# wrapper run the stand-in kubelet.
case_openrc() {
  docker_node
  in_node systemctl disable --now kubelet 2>/dev/null
  local root
  root=$(node_root)
  render --shim kubelet /etc/systemd/system/kubelet.service "$root"
  # OpenRC's service command runs the init script.
  printf '#!/bin/sh\nexec /etc/init.d/"$1" "$2"\n' >"$root/usr/local/sbin/service"
  chmod +x "$root/usr/local/sbin/service"
  mv "$root/usr/bin/systemctl" "$root/usr/bin/systemctl.hidden"
  in_node service kubelet start
  expect "the init script starts the kubelet" wait_for 'service kubelet status' 10
  local first
  first=$(in_node pgrep -f -x '/bin/sleep infinity')
  in_node service kubelet restart
  expect "the init script restarts the kubelet" wait_for 'service kubelet status && pgrep -f -x "/bin/sleep infinity"' 10
  [ "$(in_node pgrep -f -x '/bin/sleep infinity')" != "$first" ] || fail "restart kept the old kubelet"
  # The wrapper brings the kubelet's command back when it ends.
  first=$(in_node pgrep -f -x '/bin/sleep infinity')
  in_node kill "$first"
  expect "the wrapper runs the command again" wait_for "pgrep -f -x '/bin/sleep infinity' | grep -vx $first" 10

  cp "$BUILD/hushgate" "$root/bin/hushgate"
  in_node sh -c "cd / && setsid /bin/hushgate --interval=$interval </dev/null >/var/log/hushgate.log 2>&1 &"
  expect "a pause after the idle interval" wait_for_log "Paused 3 containers"
  expect "the daemon stopped the kubelet" wait_for '! service kubelet status && ! pgrep -f -x "/bin/sleep infinity"' 10
  expect_eq "kube-system after the pause" " 3 paused" "$(docker_states kube-system)"
  expect "a connection through the proxy" through_proxy
  expect "the daemon started the kubelet" wait_for 'service kubelet status && pgrep -f -x "/bin/sleep infinity"' 10
  expect_eq "kube-system after the wake" " 3 running" "$(docker_states kube-system)"
  # The kubelet descends from the daemon but holds none of its descriptors:
  # a new daemon binds port 8080 while the kubelet runs on.
  local kubelet
  kubelet=$(in_node pgrep -f -x '/bin/sleep infinity')
  in_node sh -c "ls -l /proc/$kubelet/fd | grep -q socket:" && fail "the kubelet holds a socket"
  in_node pkill -KILL -x hushgate
  in_node sh -c "cd / && setsid /bin/hushgate --interval=1h </dev/null >>/var/log/hushgate.log 2>&1 &"
  expect "a second daemon serves" wait_for_log "containers paused status: false" 2
  expect "a connection through the proxy" through_proxy
}

# Killed while paused: systemd starts it again, it learns the state, and the
# next connection wakes the cluster.
case_killed_paused() {
  docker_node
  install_daemon docker "$interval"
  expect "a pause" wait_for_log "Paused 3 containers"
  in_node systemctl kill -s KILL hushgate.service
  expect "a restart that learns the pause" wait_for_log "containers paused status: true"
  expect "a connection through the proxy" through_proxy
  expect_eq "kube-system after the wake" " 3 running" "$(docker_states kube-system)"
  expect_eq "kubelet after the wake" active "$(kubelet_active)"
}

# Killed in the middle of a pause or an unpause: the cluster is whole again
# after at most one more idle interval and a request.
case_killed_midway() {
  docker_node
  add_docker_pods kube-system 11 4
  install_daemon docker "$interval"
  local round
  for round in 1 2; do
    local starts
    starts=$(log_count "containers paused status")
    if [ "$round" = 1 ]; then
      expect "a pause begins" wait_for_log "Pausing..." 1
    else
      expect "a pause" wait_for_log "Paused 14 containers"
      in_node sh -c 'curl -sk --max-time 1 https://127.0.0.1:6443/ >/dev/null &'
      expect "an unpause begins" wait_for_log "Unpausing..."
    fi
    in_node systemctl kill -s KILL hushgate.service
    expect "a restart" wait_for_log "containers paused status" $((starts + 1))
    # One more idle interval, then a request.
    local ticks
    ticks=$(daemon_log | grep -cE "Paused [0-9]+ containers|Already paused, skipping" || true)
    expect "one more idle interval" wait_for_log_re "Paused [0-9]+ containers|Already paused, skipping" $((ticks + 1))
    expect "a connection through the proxy" through_proxy
    expect_eq "kube-system is whole (round $round)" " 14 running" "$(docker_states kube-system)"
    expect_eq "the kubelet runs (round $round)" active "$(kubelet_active)"
  done
}

# Started while the engine is down: it fails, systemd keeps starting it, and
# it serves once the engine is back.
case_engine_down() {
  docker_node
  in_node systemctl stop docker.socket docker.service
  install_daemon docker 1h
  expect "failures while the engine is down" wait_for_log "Exiting due to" 6 60
  in_node systemctl start docker.service
  expect "a start that sees the engine" wait_for_log "containers paused status: false"
  expect "a connection through the proxy" through_proxy
}

# The proxy refuses a connection when the daemon is down, and when the answer
# is not exactly "allow".
case_proxy_refuses() {
  docker_node
  proxy_passes_once && fail "a connection passed with no daemon"
  in_node grep -q "Could not connect to IP Checker server (connect)" /var/log/haproxy.log ||
    fail "no connect message in the proxy's log"
  # A stand-in daemon that reads each request whole, keeps the last one in
  # /run/request, then gives the answer in /run/answer.
  cat >"$(node_root)/usr/local/bin/fake-answer" <<'FAKE'
#!/bin/sh
: >/run/request.new
while IFS= read -r line; do
  printf '%s\n' "$line" >>/run/request.new
  [ "$line" = "$(printf '\r')" ] && break
done
mv /run/request.new /run/request
if [ -f /run/trickle ]; then
  # The head at once, then the body a byte every 4 s: each receive of the
  # action is answered within its 5 s, the whole outlasts the 10 s delay.
  printf 'HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n'
  for c in a l l o w; do
    printf %s "$c"
    sleep 4
  done
else
  cat /run/answer
fi
FAKE
  chmod +x "$(node_root)/usr/local/bin/fake-answer"
  in_node sh -c 'setsid busybox nc -ll -p 8080 -e /usr/local/bin/fake-answer </dev/null >/dev/null 2>&1 &'
  wait_for 'ss -ltn "sport = :8080" | grep -q 8080' 10
  answer() { # STATUS BODY
    printf "HTTP/1.1 %s\r\nconnection: close\r\n\r\n$2" "$1" >"$(node_root)/run/answer"
  }
  answer "200 OK" 'allow\n'
  proxy_passes_once && fail "allow with a line end passed"
  answer "200 OK" 'deny'
  proxy_passes_once && fail "deny passed"
  # An action that the backend's inspect delay cuts short refuses.
  touch "$(node_root)/run/trickle"
  proxy_passes_once && fail "a client passed when the answer outlasted the inspect delay"
  rm "$(node_root)/run/trickle"
  answer "500 Internal Server Error" 'allow'
  expect "allow passes whatever the status" through_proxy
  # The client's address is the path; the headers come in this order.
  printf 'GET /127.0.0.1 HTTP/1.1\r\nhost: 127.0.0.1:8080\r\naccept: */*\r\nconnection: close\r\n\r\n' \
    >"$(node_root)/run/request.want"
  expect "the action's request" cmp "$(node_root)/run/request.want" "$(node_root)/run/request"
}

wait_for_log_re() { # REGEX TIMES
  local i
  for i in $(seq 300); do
    [ "$(daemon_log | grep -cE -- "$1" || true)" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

"case_${CASE//-/_}"
say "PASS: $CASE"
