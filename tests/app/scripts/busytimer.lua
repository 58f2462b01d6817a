-- BusyTimer: watches the hub every 10 ms, and each look takes about 20 ms of work, so the timer
-- is due again whenever its handler returns. The first look leaves "busy.txt" in the hub's
-- folder, for whoever waits for the timer to run.

local marked = false

local function Work(seconds)
  local t = os.clock()
  while os.clock() - t < seconds do end
end

function OnStartup()
  TmrMan.AddTimer(10)
end

function OnTimer(id)
  Work(0.02)
  if not marked then
    marked = true
    local f = assert(io.open(Core.GetQuivanPath() .. "busy.txt", "w"))
    f:write("busy")
    f:close()
  end
end
