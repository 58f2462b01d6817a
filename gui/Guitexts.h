// Window texts from the hub's text table, and the two presentation rules every window shares.
//
//  - Lan(id): the text of the current language as QString (through the windows-1252 converter);
//    English when no text table exists. Read it again on each language change: the returned
//    value is a copy.
//  - Group-box captions are padded: the text followed by one blank for every started eight
//    characters (none for an empty text, one for 1..8 characters, two for 9..16, ...).
//  - Hints (tool tips) stay up for HINT_HIDE_PAUSE_MS and are drawn on HintColour(); SetHint sets
//    both on one control, InstallHintLook sets the colour for the whole application (the main
//    window does it once at construction).
//  - Hub texts on labels go as plain text (QLabel::setTextFormat(Qt::PlainText)), never as HTML.
// Window thread only.
#pragma once

#include <QColor>
#include <QString>

#include "foundation/Languagemanager.h"

class QGroupBox;
class QWidget;

QString Lan(LanguageIds id);

// A text shown on a button or group box as it is: "&" doubled, so that it marks no shortcut.
QString NoMnemonic(const QString &sText);

QString PaddedCaption(const QString &sText);
inline QString PaddedCaption(LanguageIds id) { return PaddedCaption(Lan(id)); }
void SetGroupCaption(QGroupBox *pBox, LanguageIds id);

constexpr int HINT_HIDE_PAUSE_MS = 20000;
inline QColor HintColour() { return QColor(218, 240, 212); }
void SetHint(QWidget *pControl, const QString &sHint);
void InstallHintLook();
