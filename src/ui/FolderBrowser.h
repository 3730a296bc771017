#pragma once

#include <QString>

class QWidget;

// Asks the user for a folder, starting at startFolder; empty when none was chosen.
QString FolderBrowser(const QString& title, const QString& startFolder, QWidget* owner);
