/*
 * Builds the About window at fixed pixel positions and turns clicks on its pictures into opened
 * web pages. The constructor creates every control as a child of the dialog, so Qt frees them with
 * it, and fills in the texts last. A click travels from ClickablePicture's signal to a handler of
 * the form and on to OpenUrl, which hands it to the replaceable URL opener. The pictures
 * themselves are drawn by the functions of gui/Pictures.h.
 */
#include "gui/Taboutform.h"

#include <algorithm>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextBrowser>

#include <lua.h>

#include "foundation/Logs.h"
#include "gui/Cp1252.h"
#include "gui/Pictures.h"
#include "gui/Prompter.h"

namespace {

// The credits, centred, names in dark blue. Every person and address here is a placeholder of
// this project's own.
const char CREDITS_HTML[] = R"(<div align="center" style="font-family: Verdana; font-size: 7pt;">
<p>Quivan is a server-software for the Direct Connect P2P Network.</p>
<p>It is developed by <span style="color:#000080;">the Quivan team</span> since 2004.</p>
<p><b>Homepage:</b><br>{homepage}</p>
<p><b>LUA Scripts forums:</b><br>https://forum.quivan.invalid/</p>
<p><b>Wiki:</b><br>https://wiki.quivan.invalid/</p>
<p><b>Designers:</b><br><span style="color:#000080;">The artwork team</span> (artwork@quivan.invalid)</p>
<p><b>Respect:</b><br><span style="color:#000080;">Every hub operator</span> who reported a fault or sent a fix</p>
<p><b>Thanx to:</b><br><span style="color:#000080;">The script writers</span> for their scripts and their patience,<br>
<span style="color:#000080;">The translators</span> for the language files,<br>
<span style="color:#000080;">The testers</span> for long nights of testing</p>
<p><b>This application uses the IP-to-Country database of its provider<br>
(https://ip-to-country.invalid/, data@ip-to-country.invalid).</b></p>
</div>)";

const QColor SILVER(192, 192, 192);

}  // namespace

const char *const TAboutForm::DONATE_URL = "https://donate.quivan.invalid/";
const char *const TAboutForm::LUA_URL = "https://www.lua.org/";

// Fixed to the size of the pixmap, so the clickable area is exactly the picture, transparent
// corners included.
ClickablePicture::ClickablePicture(const QPixmap &pm, QWidget *pParent) : QWidget(pParent), picture(pm) {
    setFixedSize(pm.size());
    setCursor(Qt::PointingHandCursor);
}

void ClickablePicture::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.drawPixmap(0, 0, picture);
}

// Qt sends the release to the widget that was pressed, even when the pointer has left it. Dragging
// off the picture before letting go therefore cancels the click.
void ClickablePicture::mouseReleaseEvent(QMouseEvent *pEvent) {
    if (pEvent->button() == Qt::LeftButton && rect().contains(pEvent->position().toPoint())) emit clicked();
}

TAboutForm::TAboutForm(QWidget *pOwner) : QDialog(pOwner) {
    setObjectName("AboutForm");
    setWindowTitle("About Quivan");
    // The controls below have absolute positions and no layout, so the window must not be resized.
    // Changing the client size moves the right-hand column, which is measured from CLIENT_WIDTH,
    // but not the title and the credits.
    setFixedSize(CLIENT_WIDTH, CLIENT_HEIGHT);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, SILVER);
    // The text browser paints its background with Base and the dialog with Window; both get the
    // same colour so that the credits show no box of their own.
    pal.setColor(QPalette::Base, SILVER);
    setPalette(pal);

    QuivanVerLabel = new QLabel(this);
    QuivanVerLabel->setTextFormat(Qt::PlainText);
    QuivanVerLabel->setGeometry(4, 4, 400, 32);
    QuivanVerLabel->setAlignment(Qt::AlignCenter);
    QFont arial("Arial");
    arial.setPointSize(14);
    arial.setBold(true);
    QuivanVerLabel->setFont(arial);

    RichAbout = new QTextBrowser(this);
    RichAbout->setGeometry(4, 40, 397, 379);
    RichAbout->setReadOnly(true);
    // Keeps the browser from following a link itself and replacing the credits with its target.
    RichAbout->setOpenLinks(false);
    RichAbout->setFrameShape(QFrame::NoFrame);
    // The address is filled in here so that the text and the click on the product picture share
    // one constant. The credits are read as Latin-1, so a character outside that set has to be
    // written as an HTML entity.
    RichAbout->setHtml(QString::fromLatin1(CREDITS_HTML).replace(QStringLiteral("{homepage}"), QUIVAN_HOMEPAGE));

    QuivanIcon = new ClickablePicture(ProductPicture(200), this);
    // The right-hand column is 200 px wide with a 4 px margin: it runs from x = 408 to 608, and
    // its centre is CLIENT_WIDTH - 104 = 508.
    QuivanIcon->move(CLIENT_WIDTH - 204, 4);
    DonateIcon = new ClickablePicture(DonatePicture(), this);
    // Half the picture's width is taken off the column's centre: 508 - 31 = 477 here, and 508 - 32
    // = 476 for the 64 px Lua picture. A picture of another width needs its own half.
    DonateIcon->move(CLIENT_WIDTH - 104 - 31, 216);
    LuaIcon = new ClickablePicture(LuaPicture(64), this);
    LuaIcon->move(CLIENT_WIDTH - 104 - 32, 270);

    LuaVerLabel = new QLabel(this);
    LuaVerLabel->setTextFormat(Qt::PlainText);
    LuaVerLabel->setAlignment(Qt::AlignCenter);
    QFont small("Arial");
    small.setPointSize(8);
    LuaVerLabel->setFont(small);
    // 14 px high, or the line height of the font that stands in for Arial where it is taller.
    LuaVerLabel->setGeometry(CLIENT_WIDTH - 204, 340, 200, std::max(14, LuaVerLabel->fontMetrics().height()));

    HelpButton = new QPushButton("Help", this);
    HelpButton->setEnabled(false);
    HelpButton->setVisible(false);

    connect(QuivanIcon, &ClickablePicture::clicked, this, &TAboutForm::QuivanIconClick);
    connect(DonateIcon, &ClickablePicture::clicked, this, &TAboutForm::DonateIconClick);
    connect(LuaIcon, &ClickablePicture::clicked, this, &TAboutForm::LuaIconClick);

    // The title is held in hub bytes and has to pass through the converter; the label is plain
    // text, so markup in it would be shown literally.
    QuivanVerLabel->setText(FromHub(sHubTitle.c_str()));
    // The Lua this hub was built with.
    LuaVerLabel->setText(QStringLiteral(LUA_RELEASE));
}

TAboutForm::~TAboutForm() {
    // OpenModal has already cleared the pointer before it deletes the window, so nothing happens
    // then. A window destroyed in another way, for instance along with its owner, clears it here;
    // the comparison leaves the pointer alone when it names a different instance.
    if (AboutForm == this) AboutForm = nullptr;
}

void TAboutForm::QuivanIconClick() { OpenUrl(QUIVAN_HOMEPAGE); }
void TAboutForm::DonateIconClick() { OpenUrl(DONATE_URL); }
void TAboutForm::LuaIconClick() { OpenUrl(LUA_URL); }
