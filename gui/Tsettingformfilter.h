// The key filters of the settings dialog's edits, on typing and on pasting alike.
//
// A typed character is dropped when the edit's filter refuses it or when the text, less its
// selection, already holds the edit's typed-length limit. Pasted text goes through the same
// rule character by character, as if typed one after the other. Control characters
// (Backspace among them) are never filtered. Texts set by code are never filtered or cut.
#pragma once

#include <QChar>
#include <QString>

#include "gui/Tsettingformrows.h"

// Whether the filter lets ch into an edit that holds sText (CmdPrefix: a character not yet in
// the whole text, selection or not).
bool SettingFilterPasses(SetFilter eFilter, QChar ch, const QString &sText);

// What of sInserted reaches an edit that holds sText with szSelected characters selected
// (replaced by the insertion), under its filter and its limit (0: none). Empty: nothing does,
// and the edit is left as it was. Line ends and tabs are kept in a multi-line edit (the
// MOTD memo) and dropped in a one-line edit.
QString SettingFilterInsertion(SetFilter eFilter, int iMaxLen, const QString &sText, int iSelected, const QString &sInserted,
    bool bMultiLine = false);
