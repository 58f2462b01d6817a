// The script memory window: one row per running script, in running order, with the kilobytes
// its Lua state uses. The script manager writes the rows (once a second while the hub serves,
// see ScriptMan::RefreshMemoryView) and removes them when scripts stop; the window itself reads
// nothing. Modeless, at most one (ScriptMemoryForm while it exists), freed when closed; follows
// language changes. Window thread only.
#pragma once

#include <QWidget>

#include "gui/Guiport.h"

class QGroupBox;
class QTreeWidget;

class TScriptMemoryWindow : public QWidget, public TScriptMemoryForm {
    Q_OBJECT
public:
    explicit TScriptMemoryWindow(QWidget *pOwner);
    ~TScriptMemoryWindow() override;

    void SetRow(int iRow, const char *sScriptName, int32_t i32KB) override;
    void RemoveRow(const char *sScriptName) override;
    void Clear() override;
    void UpdateLanguage() override;

    QGroupBox *BoxScriptsMemory;
    QTreeWidget *LuaMem;
};

void OpenScriptMemoryForm(QWidget *pOwner);
