# Shared steps for tests and scripts that run the daemon on a test node.
# Source it after setting BUILD (the build folder with hushgate and
# hushgate-render). Every function works on the node in $NODE.
#
# The node is ended when the sourcing shell ends, however it ends.

HERE_NODE_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TESTNODE="$HERE_NODE_LIB/testnode"
SOURCE_DIR=$(cd "$HERE_NODE_LIB/../../.." && pwd)

say() { printf '%s\n' "$*" >&2; }

node_up() {
  NODE=$(mktemp -d /tmp/hushgate-node.XXXXXX)
  trap 'node_down' EXIT
  trap 'exit 130' INT TERM
  "$TESTNODE" up "$NODE" "$$" >/dev/null
}

node_down() {
  [ -n "${NODE:-}" ] && [ -e "$NODE" ] && "$TESTNODE" down "$NODE"
  NODE=
}

in_node() { "$TESTNODE" exec "$NODE" "$@"; }

# The node's root as the host sees it, for copying files in.
node_root() { echo "/proc/$("$TESTNODE" pid "$NODE")/root"; }

render() { "$BUILD/test/support/render/hushgate-render" "$@"; }

# Waits up to $2 seconds (default 30) for the command in $1 (run in the
# node by sh -c) to succeed.
wait_for() {
  local what=$1 limit=${2:-30} i
  for i in $(seq $((limit * 10))); do
    in_node sh -c "$what" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  say "timed out waiting for: $what"
  return 1
}

# A busybox image for Docker and containerd.
load_images() {
  in_node sh -c 'tar -C /opt/busybox -c . | docker import - busybox:local >/dev/null'
}

# The stand-in kubelet: a unit that sleeps, enabled and running.
add_kubelet() {
  cat >"$(node_root)/etc/systemd/system/kubelet.service" <<'UNIT'
[Unit]
Description=stand-in kubelet

[Service]
ExecStart=/bin/sleep infinity
Restart=always

[Install]
WantedBy=multi-user.target
UNIT
  in_node systemctl daemon-reload
  in_node systemctl enable --now kubelet.service 2>/dev/null
}

# Docker containers named as the kubelet names them: k8s_NAME_POD_NS_UID_0.
add_docker_pods() { # NS COUNT [FIRST]
  local ns=$1 count=$2 first=${3:-1} i
  for i in $(seq "$first" $((first + count - 1))); do
    in_node docker run -d --network none --name "k8s_app${i}_pod${i}_${ns}_uid${i}_0" \
      busybox:local sleep 1000000 >/dev/null
  done
}

docker_states() { # NS: the states of its containers, sorted and counted
  in_node sh -c "docker ps -a --filter name=_$1_ --format '{{.State}}' | sort | uniq -c | tr -s ' '"
}

# The daemon under systemd with the shipped unit.
install_daemon() {
  local runtime=$1 interval=$2 root
  root=$(node_root)
  cp "$BUILD/hushgate" "$root/bin/hushgate"
  render hushgate/hushgate.service.tmpl \
    "{\"ContainerRuntime\":\"$runtime\",\"HushgateInterval\":\"$interval\"}" \
    >"$root/etc/systemd/system/hushgate.service"
  in_node systemctl daemon-reload
  in_node systemctl start hushgate.service
}

# The daemon's log: the journal, or the file of a daemon started by hand.
daemon_log() {
  if [ -e "$(node_root)/var/log/hushgate.log" ]; then
    cat "$(node_root)/var/log/hushgate.log"
  else
    in_node journalctl -u hushgate.service --no-pager -o cat
  fi
}

log_count() { # TEXT: how often the daemon has logged it
  daemon_log | grep -cF -- "$1" || true
}

wait_for_log() { # TEXT [TIMES] [SECONDS]
  local text=$1 times=${2:-1} limit=${3:-30} i
  for i in $(seq $((limit * 10))); do
    [ "$(daemon_log | grep -cF -- "$text")" -ge "$times" ] && return 0
    sleep 0.1
  done
  say "timed out waiting for the daemon to log: $text"
  return 1
}

# HAProxy with the shipped configuration and script on port 6443, in front
# of a stand-in API server: a TLS server on port 8443 of the node.
install_proxy() {
  local root
  root=$(node_root)
  mkdir -p "$root/etc/haproxy" "$root/var/lib/lindmoor"
  render hushgate/unpause.lua '{}' >"$root/etc/haproxy/unpause.lua"
  render hushgate/haproxy.cfg.tmpl \
    '{"NetworkInfo":{"ControlPlaneNodeIP":"127.0.0.1","ControlPlaneNodePort":8443}}' \
    >"$root/var/lib/lindmoor/haproxy.cfg"
  in_node sh -c 'openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=apiserver -days 1 \
      -keyout /root/api.key -out /root/api.crt >/dev/null 2>&1'
  in_node sh -c 'setsid openssl s_server -accept 8443 -cert /root/api.crt -key /root/api.key \
      -www -quiet </dev/null >/var/log/apiserver.log 2>&1 &'
  # The proxy's health checks must find the API server up from their first
  # try: two failed ones mark it down for ten seconds more.
  wait_for '[ -n "$(ss -ltn "sport = :8443" | tail -n +2)" ]' 10
  in_node sh -c 'setsid haproxy -db -f /var/lib/lindmoor/haproxy.cfg </dev/null \
      >/var/log/haproxy.log 2>&1 &'
  wait_for 'echo | nc -w1 127.0.0.1 6443 || [ -n "$(ss -ltn "sport = :6443" | tail -n +2)" ]' 10
}

# One TLS client connection through the proxy; succeeds when it reached the
# stand-in API server.
proxy_passes_once() {
  in_node curl -sk --max-time 20 https://127.0.0.1:6443/ | grep -q 's_server'
}

# A client that connects again when it was refused, as clients of the API
# server do: the proxy waits at most 5 s for the daemon's answer, and on a
# busy machine the wake can take longer (the daemon still finishes it, so the
# next connection passes).
through_proxy() {
  local tries=${1:-5} i
  for i in $(seq "$tries"); do
    proxy_passes_once && return 0
    sleep 1
  done
  return 1
}

# containerd: the image in its k8s.io namespace, containers labelled with
# their pod's namespace, and a stand-in crictl that lists them by label.
setup_containerd() {
  in_node sh -c 'docker save busybox:local | ctr -n k8s.io images import - >/dev/null'
  cat >"$(node_root)/usr/local/bin/crictl" <<'CRICTL'
#!/bin/sh
# Stand-in crictl: "ps -a --quiet [--label io.kubernetes.pod.namespace=NS]".
[ "$1" = ps ] || { echo "crictl stand-in: $*: not supported" >&2; exit 1; }
ns=
for a in "$@"; do case $a in io.kubernetes.pod.namespace=*) ns=${a#*=} ;; esac; done
if [ -n "$ns" ]; then
  exec ctr -n k8s.io containers ls -q "labels.\"io.kubernetes.pod.namespace\"==$ns"
fi
exec ctr -n k8s.io containers ls -q
CRICTL
  chmod +x "$(node_root)/usr/local/bin/crictl"
}

add_containerd_pods() { # NS COUNT
  local i
  for i in $(seq "$2"); do
    in_node ctr -n=k8s.io run -d --cpu-shares 0 --label "io.kubernetes.pod.namespace=$1" \
      docker.io/library/busybox:local "$1-$i" sleep 1000000 >/dev/null
  done
}

# CRI-O's form: containers that runc runs at its default root, and a
# stand-in crictl that knows their pods' namespaces from a list.
setup_runc_default_root() {
  cat >"$(node_root)/usr/local/bin/crictl" <<'CRICTL'
#!/bin/sh
# Stand-in crictl over /var/lib/standin/pods: lines "ID NAMESPACE".
[ "$1" = ps ] || { echo "crictl stand-in: $*: not supported" >&2; exit 1; }
ns=
for a in "$@"; do case $a in io.kubernetes.pod.namespace=*) ns=${a#*=} ;; esac; done
awk -v ns="$ns" 'ns == "" || $2 == ns { print $1 }' /var/lib/standin/pods
CRICTL
  chmod +x "$(node_root)/usr/local/bin/crictl"
  mkdir -p "$(node_root)/var/lib/standin"
  : >"$(node_root)/var/lib/standin/pods"
}

add_runc_pods() { # NS COUNT
  local i id
  for i in $(seq "$2"); do
    id="$1-$i"
    in_node sh -c "set -e; b=/var/lib/standin/$id; mkdir -p \$b/rootfs; cp -a /opt/busybox/. \$b/rootfs/
      cd \$b && runc spec && sed -i 's/\"terminal\": true/\"terminal\": false/; s/\"sh\"$/\"sleep\", \"1000000\"/' config.json
      runc run -d --bundle \$b $id </dev/null >/dev/null 2>&1"
    echo "$id $1" >>"$(node_root)/var/lib/standin/pods"
  done
}

runc_states() { # ROOT: "ID STATUS" lines, sorted
  in_node sh -c "runc ${1:+--root $1} list | tail -n +2 | awk '{ print \$1, \$3 }' | sort"
}
