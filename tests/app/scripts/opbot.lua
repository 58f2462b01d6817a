-- OpBot: a helper for the hub's operators, answering their commands in main chat.
--
--   +kick <nick> <reason>               kick (with a temporary ban) and say why
--   +redirect <nick> <address> [text]   send the user to another hub
--   +users                              who is online
--   +say <text>                         speak as the bot in main chat
--
-- Answers go to the operator as a private message from the bot; nobody else sees the
-- commands. Lines from users who are no operators pass as ordinary chat.

local Bot = "OpBot"

function OnStartup()
  Core.RegBot(Bot, "Operators' helper", "", true)
end

local function Reply(user, text)
  Core.SendPmToUser(user, Bot, text)
end

local function Target(user, nick)
  local victim = Core.GetUser(nick)
  if not victim then
    Reply(user, "No user " .. nick .. " is online.")
  end
  return victim
end

local commands = {}

function commands.kick(user, args)
  local nick, reason = args:match("^(%S+)%s+(.+)$")
  if not nick then
    Reply(user, "Usage: +kick <nick> <reason>")
    return
  end
  local victim = Target(user, nick)
  if victim and Core.Kick(victim, user.sNick, reason) then
    Reply(user, nick .. " was kicked.")
  end
end

function commands.redirect(user, args)
  local nick, address, text = args:match("^(%S+)%s+(%S+)%s*(.*)$")
  if not nick then
    Reply(user, "Usage: +redirect <nick> <address> [text]")
    return
  end
  if text == "" then
    text = "Please use " .. address
  end
  local victim = Target(user, nick)
  if victim and Core.Redirect(victim, address, text) then
    Reply(user, nick .. " was redirected to " .. address .. ".")
  end
end

function commands.users(user)
  local nicks = {}
  for _, u in ipairs(Core.GetOnlineUsers()) do
    nicks[#nicks + 1] = u.sNick
  end
  table.sort(nicks)
  Reply(user, #nicks .. " users online: " .. table.concat(nicks, ", "))
end

function commands.say(user, args)
  if args ~= "" then
    Core.SendToAll("<" .. Bot .. "> " .. args .. "|")
  end
end

function ChatArrival(user, data)
  local word, args = data:match("^<[^>]+> %+(%a+)%s*(.-)|$")
  local command = word and commands[word:lower()]
  if not command or not Core.GetUserValue(user, 11) then
    return false
  end
  -- Clients send "|" and "$" in chat as "&#124;" and "&#36;".
  args = args:gsub("&#124;", "|"):gsub("&#36;", "$")
  command(user, args)
  return true
end
