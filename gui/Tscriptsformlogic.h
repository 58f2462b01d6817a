// The rules of the Scripts window, without widgets: what a tick does, the move buttons, the
// popup menu's states, the file actions with their memo lines, and the syntax check.
//
// Memo lines are hub bytes without their time stamp; the window stamps and shows them. Every
// action takes the script of a row by its position and acts only when the table entry there
// still carries the row's name. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/Tprofilemanagerformlogic.h"

class Script;

using MemoLines = std::vector<std::string>;

class ScriptsWindowLogic {
public:
    // How long a checked chunk may run and how much memory its scratch state may take.
    static constexpr int CHECK_TIME_LIMIT_MS = 1000;
    static constexpr size_t CHECK_MEMORY_CAP = 64u * 1024u * 1024u;

    // "[hh:mm] " of the local clock; empty when the format check fails (no line is then added).
    static std::string MemoStamp();

    // LUAup and LUAdown by the selected row (-1 none) and the row count.
    static MoveButtons UpdateMoveButtons(int iSelected, int iCount);

    // The table entry behind row iRow showing sRowName; null when the table has none there.
    static Script *EntryOfRow(int iRow, const std::string &sRowName);

    // A name the file actions of a row may use: a plain file name of the scripts folder.
    static bool IsPlainScriptName(const std::string &sName);

    // The check box of a row changed to bTicked (see the window). Returns whether the row stays
    // ticked; adds the memo lines.
    static bool Tick(Script *pScript, bool bTicked, MemoLines &memo);

    // The syntax check of a script's file (pScript) or of a text: a scratch state with the
    // standard libraries runs the main chunk, bounded in time and memory. On failure the
    // "Syntax <error>" line and "[LUA] <error>" to the UDP debug listeners; else the
    // "No syntax errors in the script." line.
    static bool CheckScript(const Script *pScript, const std::string &sText, MemoLines &memo);

    // File reads and writes (the bytes as they are). False on failure.
    static bool ReadFile(const std::string &sPath, std::string &sData);
    static bool WriteFile(const std::string &sPath, const std::string &sData);

    // The lines of the file actions.
    static std::string LoadedLine(const std::string &sFile);        // "<F> loaded."
    static std::string NotExistLine(const std::string &sName);      // "<N> not exist."
    static std::string FileNotExistLine(const std::string &sFile, const char *sEnd);  // "File <F> not exist" + end
    static std::string SavingFailedLine(const std::string &sFile);  // "<F> saving failed."
    static std::string SavedLine(const std::string &sFile);         // "<F> saved."

    // The popup menu: captions of the load and save items and whether the first three are on.
    struct Popup {
        std::string sLoad, sSave;
        bool bItemsEnabled;
    };
    static Popup PopupFor(bool bSelected, const std::string &sRowName);
};
