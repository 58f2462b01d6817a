// The hub's own pictures, drawn at run time (the program ships no image files): the product
// picture (also the window and tray icon), the donation picture and the Lua picture of the
// About window.
#pragma once

#include <QIcon>
#include <QPixmap>

QPixmap ProductPicture(int iSize);
QPixmap DonatePicture();        // 62 x 31
QPixmap LuaPicture(int iSize);
QIcon AppIcon();
