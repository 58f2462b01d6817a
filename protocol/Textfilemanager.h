// The text-file commands: each non-empty texts/<name>.txt answers the chat command <name>.
//
// The list is reloaded at every start of serving (only while EnableTextFiles is on). A match
// queues the file's text to the user from the hub-security nick, in main chat or as a private
// message. Window thread only.
#pragma once

#include <cstddef>

struct User;

class TextFileMan {
public:
    TextFileMan();
    ~TextFileMan();
    TextFileMan(const TextFileMan &) = delete;
    TextFileMan &operator=(const TextFileMan &) = delete;

    // With EnableTextFiles on: rebuilds the list from texts/*.txt. Otherwise does nothing.
    void RefreshTextFiles();
    // sCommand: the word after the prefix character, NUL-ended, without "|". True when a text
    // file of that name (ignoring case) exists; its text is then queued to the user.
    bool ProcessTextFilesCmd(User *u, char *sCommand, bool bFromPM = false) const;

    struct TextFile {
        TextFile() = default;
        ~TextFile();
        TextFile(const TextFile &) = delete;
        TextFile &operator=(const TextFile &) = delete;

        char *sCommand = nullptr;  // the file name without ".txt"
        char *sText = nullptr;     // the content followed by "|"
        size_t szTextLen = 0;
        TextFile *prev = nullptr, *next = nullptr;
    };

    TextFile *TextFiles;  // head, in the order the folder listed them

private:
    void Clear();
};

// Lives for the whole process; null before the process-wide initialisation.
extern TextFileMan *TextFileManager;
