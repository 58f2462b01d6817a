/*
 * Shows a two-column table of script names and memory figures that callers push in row by row
 * through SetRow. Rows are addressed by number when written but by name when removed, and the
 * window keeps no data besides the tree items.
 */
#include "gui/Tscriptmemoryform.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"

TScriptMemoryWindow::TScriptMemoryWindow(QWidget *pOwner) : QWidget(pOwner, Qt::Window) {
    ScriptMemoryForm = this;
    setObjectName("ScriptMemoryForm");

    BoxScriptsMemory = new QGroupBox(this);
    LuaMem = new QTreeWidget(BoxScriptsMemory);
    LuaMem->setColumnCount(2);
    LuaMem->setRootIsDecorated(false);
    LuaMem->setSelectionBehavior(QAbstractItemView::SelectRows);
    LuaMem->setAllColumnsShowFocus(true);
    LuaMem->header()->setStretchLastSection(false);
    LuaMem->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    // The figure column follows its contents, so the name column alone is given a width and can be
    // dragged.
    LuaMem->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    LuaMem->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LuaMem->setColumnWidth(0, 280);
    LuaMem->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);

    auto *pBox = new QVBoxLayout(BoxScriptsMemory);
    pBox->addWidget(LuaMem);
    auto *pMain = new QVBoxLayout(this);
    pMain->addWidget(BoxScriptsMemory);

    resize(480, 300);
    UpdateLanguage();
}

TScriptMemoryWindow::~TScriptMemoryWindow() {
    if (ScriptMemoryForm == this) ScriptMemoryForm = nullptr;
}

// A row number at or past the end appends one item, whatever the number: with 2 rows, both 2 and 7
// create the third. A caller therefore fills a new table from 0 upwards. Negative numbers are
// ignored.
void TScriptMemoryWindow::SetRow(const int iRow, const char *sScriptName, const int32_t i32KB) {
    if (iRow < 0) return;
    QTreeWidgetItem *pItem = iRow < LuaMem->topLevelItemCount() ? LuaMem->topLevelItem(iRow) : nullptr;
    if (pItem == nullptr) {
        pItem = new QTreeWidgetItem(LuaMem);
        pItem->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    pItem->setText(0, FromHub(sScriptName));
    pItem->setText(1, QString::number(i32KB));
}

void TScriptMemoryWindow::RemoveRow(const char *sScriptName) {
    const QString sName = FromHub(sScriptName);
    // Removes the first row whose name matches exactly, case included. Taking the item out passes
    // its ownership to the caller, hence the delete.
    for (int i = 0; i < LuaMem->topLevelItemCount(); i++) {
        if (LuaMem->topLevelItem(i)->text(0) == sName) {
            delete LuaMem->takeTopLevelItem(i);
            return;
        }
    }
}

void TScriptMemoryWindow::Clear() { LuaMem->clear(); }

void TScriptMemoryWindow::UpdateLanguage() {
    setWindowTitle(Lan(LAN_ScriptsMemoryUsage));
    SetGroupCaption(BoxScriptsMemory, LAN_ScriptsMemory);
    LuaMem->setHeaderLabels({Lan(LAN_ScriptFile), Lan(LAN_MemUsage)});
    LuaMem->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
}

void OpenScriptMemoryForm(QWidget *pOwner) {
    OpenModeless(ScriptMemoryForm, "ScriptMemoryForm", [pOwner] { return new TScriptMemoryWindow(pOwner); });
}
