#pragma once

#include <QIcon>
#include <QString>

// Small icons by file type for the lists, found from the name alone so that
// remote names and names of missing files work.
namespace ShellIcons {

QIcon IconForName(const QString& name);
QIcon IconForFolder();
// The mark of a job whose last run failed.
QIcon IconForFailure();

} // namespace ShellIcons
