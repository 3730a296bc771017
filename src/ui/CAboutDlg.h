#pragma once

#include <QDialog>

// The about box: the program's icon, its version and a link to its home page.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(const QString& homePage, QWidget* parent = nullptr);
};
