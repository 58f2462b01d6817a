/*
 * Applies one per-character test to the text of an edit. SettingFilterInsertion walks the inserted
 * text through SettingFilterPasses and adds the length limit and the line-end choice itself.
 */
#include "gui/Tsettingformfilter.h"

namespace {

// ASCII digits only; QChar::isDigit would also take the digits of other scripts.
bool IsDigit(const QChar ch) { return ch >= QLatin1Char('0') && ch <= QLatin1Char('9'); }

} // namespace

bool SettingFilterPasses(const SetFilter eFilter, const QChar ch, const QString &sText) {
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) {
        return true;    // Backspace and the other control keys
    }
    switch (eFilter) {
        case SetFilter::None: return true;
        case SetFilter::NoPipe: return ch != QLatin1Char('|');
        case SetFilter::NoPipeNoDollar: return ch != QLatin1Char('|') && ch != QLatin1Char('$');
        case SetFilter::NoPipeNoDollarNoSpace: return ch != QLatin1Char('|') && ch != QLatin1Char('$') && ch != QLatin1Char(' ');
        case SetFilter::NumberOnly: return IsDigit(ch);
        case SetFilter::HubPorts: return IsDigit(ch) || ch == QLatin1Char(';');
        case SetFilter::CmdPrefix: return !sText.contains(ch);
    }
    return true;
}

QString SettingFilterInsertion(const SetFilter eFilter, const int iMaxLen, const QString &sText, const int iSelected,
    const QString &sInserted, const bool bMultiLine) {
    // The characters already accepted count for the prefix filter, as they would when typed.
    QString sSeen = sText;
    QString sTaken;
    // Replaced characters free their room: with limit 10, 8 held and 3 selected, 5 are kept and 5
    // more fit.
    const int iKept = static_cast<int>(sText.size()) - iSelected;
    for (const QChar ch : sInserted) {
        if (iMaxLen > 0 && iKept + sTaken.size() >= iMaxLen) {
            break;
        }
        if (ch.unicode() < 0x20 ? !bMultiLine : !SettingFilterPasses(eFilter, ch, sSeen)) {
            continue;
        }
        sTaken += ch;
        // Under CmdPrefix a pasted "!!" gives one "!", because the second finds the first here.
        sSeen += ch;
    }
    return sTaken;
}
