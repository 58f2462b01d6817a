-- KeepValues: stores texts of every awkward kind in the hub's settings, profiles, registrations
-- and bans on its first start, and on the next start reads them back and compares.
--
-- First start (no registration "victim" yet): sets the values, writes everything the libraries
-- show into keepvalues.snap and reports "set done". Next start: reads everything again and
-- reports each difference from the snapshot and from the values asked for, then
-- "check done, N differences". Both reports go to keepvalues.txt beside the script.

local here = debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or "."

local function report(line)
  local f = io.open(here .. "/keepvalues.txt", "ab")
  f:write(line, "\n")
  f:close()
end

-- Bytes from..to in order, without those in skip.
local function bytes(from, to, skip)
  local t = {}
  for c = from, to do
    local ch = string.char(c)
    if not (skip and skip:find(ch, 1, true)) then t[#t + 1] = ch end
  end
  return table.concat(t)
end

local everyByte = bytes(1, 255, "|")            -- 254 bytes

-- Text settings and what each must hold: blanks, tabs, leading and trailing blanks, every
-- byte, the longest text a setting takes.
local texts = {
  {0, everyByte},                                -- HubName
  {5, " "},                                      -- HubDescription
  {8, "  lead and trail  "},                     -- RegOnlyMessage
  {10, string.rep(" ", 256)},                    -- HubTopic
  {11, "\t"},                                    -- ShareLimitMessage
  {22, bytes(1, 65, "$")},                       -- BotDescription, 64 bytes
  {30, " \t "},                                  -- HubOwnerEmail
  {33, "\r\n"},                                  -- MessageToAddToBanMessage
  {7, string.rep(" ;", 512)},                    -- RegisterServers, 1024 bytes
}

-- Texts with a NUL: refused when set, so the setting keeps what it had.
local withNul = {{10, "a\0b"}, {1, "\0"}, {26, "fz1\0tail"}, {6, "\0"}}

local motd = bytes(0, 255) .. " \0 |"

-- A value on one line of plain text: every byte but letters and digits as \ddd.
local function esc(v)
  return (tostring(v):gsub("[^%w]", function(c) return string.format("\\%03d", c:byte()) end))
end

-- Everything the libraries show, one line per item.
local function sorted(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = tostring(k) end
  table.sort(keys)
  local out = {}
  for _, k in ipairs(keys) do
    out[#out + 1] = k .. "=" .. esc(t[k])
  end
  return table.concat(out, " ")
end

local function snapshot()
  local lines = {}
  for id = 0, 34 do
    lines[#lines + 1] = "text " .. id .. " " .. esc(SetMan.GetString(id))
  end
  lines[#lines + 1] = "motd " .. esc(SetMan.GetMOTD())
  for _, p in ipairs(ProfMan.GetProfiles()) do
    lines[#lines + 1] = "profile " .. p.iProfileNumber .. " " .. esc(p.sProfileName) ..
      " " .. sorted(p.tProfilePermissions)
  end
  for _, r in ipairs(RegMan.GetRegs()) do
    lines[#lines + 1] = "reg " .. esc(r.sNick) .. " " .. esc(r.sPassword) .. " " .. r.iProfile .. " " ..
      sorted(ProfMan.GetProfilePermissions(r.iProfile) or {})
  end
  for _, b in ipairs(BanMan.GetBans()) do lines[#lines + 1] = "ban " .. sorted(b) end
  for _, b in ipairs(BanMan.GetRangeBans()) do lines[#lines + 1] = "rangeban " .. sorted(b) end
  return lines
end

local differences = 0

local function expect(what, got, want)
  if got ~= want then
    differences = differences + 1
    report("differs: " .. what .. ": " .. esc(got) .. " instead of " .. esc(want))
  end
end

local function profileName(number)
  local p = ProfMan.GetProfile(number)
  return p and p.sProfileName
end

-- The values asked for, as the libraries show them.
local function expectValues()
  for _, t in ipairs(texts) do expect("text " .. t[1], SetMan.GetString(t[1]), t[2]) end
  expect("topic", SetMan.GetString(10), string.rep(" ", 256))
  expect("admin nick", SetMan.GetString(1), "Admin")
  expect("op chat e-mail", SetMan.GetOpChat().sEmail, nil)
  expect("redirect", SetMan.GetString(6), nil)
  expect("motd", SetMan.GetMOTD(), (motd:gsub("|", "0")))

  expect("profiles", #ProfMan.GetProfiles(), 9)
  expect("profile 4", profileName(4), " ")
  expect("profile 5", profileName(5), "plainuser")
  expect("profile 7", profileName(7), "\t")
  expect("profile 8", profileName(8), bytes(1, 64))
  local victim = RegMan.GetReg("victim")
  expect("victim", victim and victim.iProfile, 5)
  expect("victim is no operator", ProfMan.GetProfilePermission(5, 0), nil)
  expect("superop", ProfMan.GetProfilePermission(6, 0), true)
  local ws = RegMan.GetReg("wsuser")
  expect("wsuser", ws and ws.sPassword, " ")
  local tab = RegMan.GetReg("tabuser")
  expect("tabuser", tab and tab.sPassword, "\t \t")

  local ban = (BanMan.GetBan("10.0.0.1") or {})[1]  -- an address gives the list of its bans
  expect("ban reason", ban and ban.sReason, " ")
  expect("ban by", ban and ban.sBy, " ")
  local nickban = BanMan.GetBan(" ")
  expect("nick ban reason", nickban and nickban.sReason, "reason \t ")
  expect("nick ban by", nickban and nickban.sBy, "\t")
  local temp = (BanMan.GetTempBan("10.2.0.1") or {})[1]
  expect("temp ban reason", temp and temp.sReason, "  ")
  local range = BanMan.GetRangeBan("10.1.0.0", "10.1.0.255")
  expect("range ban reason", range and range.sReason, everyByte:sub(1, 255))
  expect("range ban by", range and range.sBy, " by ")
end

local function setValues()
  for _, t in ipairs(texts) do SetMan.SetString(t[1], t[2]) end
  for _, t in ipairs(withNul) do SetMan.SetString(t[1], t[2]) end
  SetMan.SetOpChat(true, SetMan.GetOpChat().sNick, "", "fz1\0tail")
  SetMan.SetMOTD(motd)

  ProfMan.AddProfile("blankme")                 -- 4
  ProfMan.AddProfile("plainuser")               -- 5
  ProfMan.AddProfile("superop")                 -- 6
  ProfMan.AddProfile("tabbed")                  -- 7
  ProfMan.AddProfile("every")                   -- 8
  ProfMan.SetProfilePermission(6, 0, true)
  ProfMan.SetProfilePermission(5, 31, true)
  ProfMan.SetProfileName(4, " ")
  ProfMan.SetProfileName(7, "\t")
  ProfMan.SetProfileName(8, bytes(1, 64))
  RegMan.AddReg("victim", "pw", 5)
  RegMan.AddReg("wsuser", " ", 3)
  RegMan.AddReg("tabuser", "\t \t", 7)
  RegMan.AddReg("superuser", "  s  ", 6)

  BanMan.BanIP("10.0.0.1", " ", " ", false)
  BanMan.BanNick(" ", "reason \t ", "\t")
  BanMan.TempBanIP("10.2.0.1", 600, "  ", "\t", false)
  BanMan.RangeBan("10.1.0.0", "10.1.0.255", everyByte:sub(1, 255), " by ", true)
end

function OnStartup()
  if RegMan.GetReg("victim") == nil then
    setValues()
    expectValues()
    local f = io.open(here .. "/keepvalues.snap", "wb")
    f:write(table.concat(snapshot(), "\n"), "\n")
    f:close()
    report("set done, " .. differences .. " differences")
    return
  end

  expectValues()
  local before = {}
  for line in io.lines(here .. "/keepvalues.snap") do before[#before + 1] = line end
  local now = snapshot()
  expect("snapshot lines", #now, #before)
  for i = 1, math.max(#now, #before) do expect("snapshot line " .. i, now[i], before[i]) end
  report("check done, " .. differences .. " differences")
end
