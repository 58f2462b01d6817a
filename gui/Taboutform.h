// The About window: the hub's title and version, the Lua version, the credits and three pictures
// that open web pages (the hub's homepage, a donation page, the Lua language's site) through the
// URL opener. Modal, opened by the main window's About button; its texts are fixed (no language
// change reaches it) and it reads no store.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTextBrowser;

// A picture that reports a click.
class ClickablePicture final : public QWidget {
    Q_OBJECT
public:
    ClickablePicture(const QPixmap &pm, QWidget *pParent);
signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *pEvent) override;

private:
    QPixmap picture;
};

class TAboutForm final : public QDialog {
    Q_OBJECT
public:
    static constexpr int CLIENT_WIDTH = 612, CLIENT_HEIGHT = 426;
    static const char *const DONATE_URL;
    static const char *const LUA_URL;

    explicit TAboutForm(QWidget *pOwner);
    ~TAboutForm() override;

    void QuivanIconClick();
    void DonateIconClick();
    void LuaIconClick();

    QLabel *QuivanVerLabel, *LuaVerLabel;
    QTextBrowser *RichAbout;
    ClickablePicture *QuivanIcon, *DonateIcon, *LuaIcon;
    QPushButton *HelpButton;
};

inline TAboutForm *AboutForm = nullptr;
