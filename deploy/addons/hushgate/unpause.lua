-- Asks the idle-pause daemon whether a client connection may pass.
--
-- The daemon counts every request as activity and, when it holds the cluster
-- paused, unpauses it before it answers. The connection goes on to the API
-- server only when the answer's body is exactly "allow"; the status line and
-- headers play no part. Every socket step waits at most 5 s.
--
-- The connection is marked blocked before the first socket step: when the
-- backend's inspect delay cuts the action short (a daemon that answers slowly,
-- in pieces), the reject rule still refuses it. Only "allow" clears the mark.

local function unpause(txn, addr, port)
  addr = addr or "127.0.0.1"
  port = port or 5000

  local request = "GET /" .. txn.sf:src() .. " HTTP/1.1\r\n"
    .. "host: " .. addr .. ":" .. port .. "\r\n"
    .. "accept: */*\r\n"
    .. "connection: close\r\n"
    .. "\r\n"

  txn:set_var("req.blocked", true)

  local sock = core.tcp()
  sock:settimeout(5)

  if not sock:connect(addr, port) then
    core.Alert("Could not connect to IP Checker server (connect)")
    return
  end

  if not sock:send(request) then
    core.Alert("Could not connect to IP Checker server (send)")
    sock:close()
    return
  end

  -- Skip the status line and the headers.
  while true do
    local line = sock:receive("*l")
    if line == nil or line == "" then
      break
    end
  end

  -- The body runs until the daemon closes the connection.
  local body = sock:receive("*a")
  if body == "allow" then
    txn:set_var("req.blocked", false)
    return
  end

  sock:close()
end

core.register_action("unpause", { "tcp-req" }, unpause, 2)
