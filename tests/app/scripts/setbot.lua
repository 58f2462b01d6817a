-- SetBot: lets the hub's operators change settings, registrations and profiles from main chat.
--
--   +hubname <name>                       the hub's name
--   +motd <text>                          the message of the day
--   +botnick <nick>                       the hub bot's nick
--   +minshare <bytes>                     the smallest share a user may have
--   +reg <nick> <password> <profile>      register a nick under a profile (by name)
--   +delreg <nick>                        drop a registration
--   +addprofile <name>                    a new, lowest profile without rights
--   +save                                 write the settings to disk
--
-- Only users whose profile has the operator right may use it; the answer comes as a private
-- message from the hub bot, and nobody else sees the command.

local function IsOperator(user)
  return user.iProfile >= 0 and ProfMan.GetProfilePermission(user.iProfile, 0)
end

local function Reply(user, text)
  Core.SendPmToUser(user, SetMan.GetHubBot().sNick, text)
end

local commands = {}

function commands.hubname(user, args)
  SetMan.SetString(0, args)
  Reply(user, "Hub name is now " .. (SetMan.GetString(0) or "") .. ".")
end

function commands.motd(user, args)
  SetMan.SetMOTD(args)
  Reply(user, "MOTD changed.")
end

function commands.botnick(user, args)
  local bot = SetMan.GetHubBot()
  SetMan.SetHubBot(true, args, bot.sDescription or "", bot.sEmail or "", bot.bUsedAsHubSecAlias == 1)
  if SetMan.GetHubBot().sNick == args then
    Reply(user, "The bot is now " .. args .. ".")
  else
    Reply(user, "Cannot use " .. args .. " as the bot's nick.")
  end
end

function commands.minshare(user, args)
  local bytes = tonumber(args)
  if not bytes then
    Reply(user, "Usage: +minshare <bytes>")
    return
  end
  SetMan.SetMinShare(bytes)
  Reply(user, "Minimum share is now " .. SetMan.GetMinShare() .. " bytes.")
end

function commands.reg(user, args)
  local nick, pass, name = args:match("^(%S+)%s+(%S+)%s+(%S+)$")
  local profile = name and ProfMan.GetProfile(name)
  if not profile then
    Reply(user, "Usage: +reg <nick> <password> <profile>")
    return
  end
  if RegMan.AddReg(nick, pass, profile.iProfileNumber) then
    Reply(user, nick .. " is registered as " .. profile.sProfileName .. ".")
  else
    Reply(user, "Cannot register " .. nick .. ".")
  end
end

function commands.delreg(user, args)
  if RegMan.DelReg(args) then
    Reply(user, args .. " is no longer registered.")
  else
    Reply(user, args .. " is not registered.")
  end
end

function commands.addprofile(user, args)
  local number = ProfMan.AddProfile(args)
  if number then
    Reply(user, "Profile " .. args .. " is number " .. number .. ".")
  else
    Reply(user, "Cannot add profile " .. args .. ".")
  end
end

function commands.save(user)
  SetMan.Save()
  Reply(user, "Settings saved.")
end

function ChatArrival(user, data)
  local word, args = data:match("^<[^>]+> %+(%a+)%s*(.-)|$")
  local command = word and commands[word:lower()]
  if not command or not IsOperator(user) then
    return false
  end
  command(user, args)
  return true
end
