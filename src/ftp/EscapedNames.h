#pragma once

#include "ftp/FtpFindRecord.h"

#include <QList>

// Gives each escaped name of one listing a spelling that no other entry of
// the listing has: a name that decoded keeps its text, and an escaped name
// that meets one (a file really called "%B1%B8.txt") gets "%~2" before its
// extension, or "%~3", and so on. Escaping never writes "%~", so the mark
// cannot meet another escaped name, and the same listing gives the same
// spellings at every run.
void MakeEscapedNamesUnique(QList<FtpFindRecord>* records);
