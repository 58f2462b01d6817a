// Child processes for the end-to-end tests: the environment to give them, the built quivand's
// path and one posix_spawn call over string vectors.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace testspawn {

// This process's environment, one "NAME=value" a string.
inline std::vector<std::string> Environ() {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) env.push_back(*e);
    return env;
}

// The same with sName set to sValue (any old value dropped, the new one last).
inline std::vector<std::string> EnvironWith(const std::string &sName, const std::string &sValue) {
    const std::string sPrefix = sName + "=";
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        if (strncmp(*e, sPrefix.c_str(), sPrefix.size()) != 0) env.push_back(*e);
    }
    env.push_back(sPrefix + sValue);
    return env;
}

// The quivand of this build (QUIVAN_BINARY_DIR, else the current folder).
inline std::string QuivandPath() {
    const char *sDir = getenv("QUIVAN_BINARY_DIR");
    return std::string(sDir != nullptr ? sDir : ".") + "/quivand";
}

// Starts args[0] with the arguments args and the environment env; 0, else posix_spawn's error.
inline int Spawn(pid_t &pid, std::vector<std::string> args, std::vector<std::string> env,
                 const posix_spawn_file_actions_t *fa) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    return posix_spawn(&pid, args[0].c_str(), fa, nullptr, argv.data(), envp.data());
}

}  // namespace testspawn
