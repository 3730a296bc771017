#pragma once

class QObject;

// Qt's own texts (the buttons of message boxes, the folder chooser, the
// edit menus) in Simplified Chinese, from Debian's qt6-translations-l10n.
// False when the translation is not installed: those texts stay English.
bool LoadQtChineseTexts(QObject* owner);
