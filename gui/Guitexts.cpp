/*
 * Turns language texts into Qt strings for captions and hints, and sets the colours and duration
 * of the hints.
 */
#include "gui/Guitexts.h"

#include <QApplication>
#include <QGroupBox>
#include <QPalette>
#include <QToolTip>
#include <QWidget>

#include "gui/Cp1252.h"

QString Lan(LanguageIds id) {
    // Tested first because id indexes both text tables below.
    if (id >= LAN_IDS_END) return QString();
    if (LanguageManager == nullptr) return FromHub(LangEnglishTexts[id]);
    return FromHub(LanguageManager->sTexts[id], LanguageManager->ui16TextsLens[id]);
}

QString NoMnemonic(const QString &sText) {
    QString s = sText;
    return s.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString PaddedCaption(const QString &sText) {
    // One blank per started eight characters: 9 give 2, none give 0.
    const qsizetype iBlanks = (sText.size() + 7) / 8;
    return sText + QString(iBlanks, QLatin1Char(' '));
}

// Padding comes before the doubling, so an added "&" does not count towards the blanks.
void SetGroupCaption(QGroupBox *pBox, LanguageIds id) { pBox->setTitle(NoMnemonic(PaddedCaption(id))); }

void SetHint(QWidget *pControl, const QString &sHint) {
    pControl->setToolTip(sHint);
    pControl->setToolTipDuration(HINT_HIDE_PAUSE_MS);
}

void InstallHintLook() {
    QPalette pal = QToolTip::palette();
    pal.setColor(QPalette::ToolTipBase, HintColour());
    pal.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(pal);
}
