-- BanBot: bans for the hub's operators, typed in main chat.
--
--   +ban <nick> <reason>                  ban the user's nick and IP for good
--   +tempban <nick> <minutes> <reason>    ban for a while
--   +unban <nick or IP>                   lift one ban
--   +bans                                 list the bans and range bans
--   +rangeban <first IP> <last IP> <reason>
--
-- Answers go to the operator as a private message from the bot. Every user is greeted with
-- the country of their address, the operators are reminded of the list now and then, and each
-- ban is reported to the debug listener below.

local Bot = "BanBot"
local Listener = { ip = "127.0.0.1", port = 29999 }
local ReminderMs = 1000

function OnStartup()
  Core.RegBot(Bot, "Keeps the bans", "", true)
  UDPDbg.Reg(Listener.ip, Listener.port, false)
  TmrMan.AddTimer(ReminderMs, "Remind")
end

function Remind()
  Core.SendToOps("<" .. Bot .. "> Type +bans to see who is banned.|")
end

function UserConnected(user)
  local country = IP2Country.GetCountryName(user) or "somewhere"
  Core.SendToUser(user, "<" .. Bot .. "> Welcome, " .. user.sNick .. " from " .. country .. "!|")
end

local function Reply(user, text)
  Core.SendPmToUser(user, Bot, text)
end

local function Log(text)
  UDPDbg.Send(text)
end

local commands = {}

function commands.ban(user, args)
  local nick, reason = args:match("^(%S+)%s+(.+)$")
  if not nick then return Reply(user, "Usage: +ban <nick> <reason>") end
  local victim = Core.GetUser(nick)
  if not victim then return Reply(user, nick .. " is not online.") end
  local ip = victim.sIP
  if BanMan.Ban(victim, reason, user.sNick, false) then
    Reply(user, nick .. " is banned.")
    Log(user.sNick .. " banned " .. nick .. " (" .. ip .. "): " .. reason)
  end
end

function commands.tempban(user, args)
  local nick, minutes, reason = args:match("^(%S+)%s+(%d+)%s+(.+)$")
  if not nick then return Reply(user, "Usage: +tempban <nick> <minutes> <reason>") end
  local victim = Core.GetUser(nick)
  if not victim then return Reply(user, nick .. " is not online.") end
  if BanMan.TempBan(victim, tonumber(minutes), reason, user.sNick, false) then
    Reply(user, nick .. " is banned for " .. minutes .. " minutes.")
    Log(user.sNick .. " tempbanned " .. nick .. ": " .. reason)
  end
end

function commands.unban(user, args)
  if args == "" then return Reply(user, "Usage: +unban <nick or IP>") end
  if BanMan.Unban(args) then
    Reply(user, args .. " is unbanned.")
  else
    Reply(user, "No ban of " .. args .. ".")
  end
end

function commands.bans(user)
  local items = {}
  for _, ban in ipairs(BanMan.GetBans()) do
    local what = (ban.sNick or "") .. "@" .. (ban.sIP or "")
    if ban.iExpireTime then what = what .. " (temporary)" end
    items[#items + 1] = what
  end
  for _, range in ipairs(BanMan.GetRangeBans()) do
    items[#items + 1] = range.sIPFrom .. "-" .. range.sIPTo
  end
  Reply(user, #items .. " bans: " .. table.concat(items, ", "))
end

function commands.rangeban(user, args)
  local from, to, reason = args:match("^(%S+)%s+(%S+)%s+(.+)$")
  if not from then return Reply(user, "Usage: +rangeban <first IP> <last IP> <reason>") end
  if BanMan.RangeBan(from, to, reason, user.sNick, false) then
    Reply(user, from .. "-" .. to .. " is banned.")
    Log(user.sNick .. " banned the range " .. from .. "-" .. to)
  else
    Reply(user, "Not a new range: " .. from .. "-" .. to .. ".")
  end
end

function ChatArrival(user, data)
  local word, args = data:match("^<[^>]+> %+(%a+)%s*(.-)|$")
  local command = word and commands[word:lower()]
  if not command or not Core.GetUserValue(user, 11) then
    return false
  end
  args = args:gsub("&#124;", "|"):gsub("&#36;", "$")
  command(user, args)
  return true
end
