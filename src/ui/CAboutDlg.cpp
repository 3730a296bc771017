/*
 * Lays out the about box in a small grid: icon, version over home page link, and a default button
 * that accepts the dialog.
 */
#include "ui/CAboutDlg.h"

#include "ui/ProgramIcon.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(const QString& homePage, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于 Tarnwell 1.2"));
    setWindowIcon(ProgramIcon());
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setAccessibleName(QStringLiteral("Tarnwell"));
    auto* version = new QLabel(QStringLiteral("Tarnwell 1.2 版本"), this);
    // The address is escaped because it goes into HTML: a bare quote in it would otherwise end the
    // attribute early.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(homePage.toHtmlEscaped(), QStringLiteral("软件主页")), this);
    link->setOpenExternalLinks(true);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setAccessibleName(QStringLiteral("软件主页"));
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setAccessibleName(ok->text());
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(link, 1, 1);
    layout->addWidget(ok, 0, 2, Qt::AlignTop);
    // The dialog takes the size its contents ask for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
