// The check that keeps a window's texts whole.
//
// CutTexts walks every visible widget of a window and returns one line per text that does not
// show whole in the room its widget and style give it, naming the window, the widget (its
// objectName, else its class and the path of its parents) and the text:
//  - labels: the contents rect less the margin and indent; a word-wrapped label counts by the
//    height its wrapped lines need, and a word too long for a line is cut as well;
//  - push buttons, check boxes and radio buttons: the contents rect of the style;
//  - group box titles: the label rect of the style, inside the box;
//  - a control that wraps its caption and says so in its property "wordWrap" (gui/Wraptexts.h):
//    the wrapped lines against its text room (a group box: the band above its contents);
//  - drop-down lists: every item against the edit field of the closed list;
//  - item views (trees, lists, tables): each cell (the first 200 rows) as the style measures
//    it, against its visual rect (its row's height too where the view wraps), within the
//    viewport for a view of one column or one that does not scroll sideways; header sections
//    against their label rect (sort indicator included);
//  - tab bars: each tab's text against its tab.
// A text also counts as cut where the parents of its widget clip the widget (a scroll area
// counts as room only in a direction it scrolls), and wherever it ends in the ellipsis
// character (an elided text). Widgets that are hidden, or whose window is not the one walked,
// are skipped.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace guitest {

std::vector<std::string> CutTexts(QWidget *pWindow, const std::string &sWindow);

// A language file for the check: every English text made about 40 % longer (letters added to
// each word; "&" shortcuts, "%[...]" and "%s"-like codes, line breaks and punctuation kept),
// within the table's limit of 128 bytes. Written as <sHubPath>/language/<sName>.xml.
void WriteLongLanguage(const std::string &sHubPath, const std::string &sName);

}  // namespace guitest
