/*
 * Works in two passes: the first collects the names that decoded, the second fits the escaped ones
 * around them, so a decoded name wins even when it is listed later.
 */
#include "ftp/EscapedNames.h"

#include <QHash>
#include <QSet>

namespace {

QString Marked(const QString& name, int number)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place starts no extension: "a.txt" becomes "a%~2.txt", but ".profile" becomes
    // ".profile%~2".
    const qsizetype at = dot > 0 ? dot : name.size();
    return QString(name).insert(at, QStringLiteral("%~") + QString::number(number));
}

} // namespace

void MakeEscapedNamesUnique(QList<FtpFindRecord>* records)
{
    QSet<QString> taken;
    bool anyEscaped = false;
    for (const FtpFindRecord& record : std::as_const(*records)) {
        if (record.NameEscaped)
            anyEscaped = true;
        else
            taken.insert(record.Name);
    }
    if (!anyEscaped)
        return;
    // A server that lists one name twice gets one spelling for it.
    QHash<QByteArray, QString> spelt;
    for (FtpFindRecord& record : *records) {
        if (!record.NameEscaped)
            continue;
        if (const auto known = spelt.constFind(record.RawName); known != spelt.cend()) {
            record.Name = known.value();
            continue;
        }
        QString name = record.Name;
        // Each try starts from the unmarked name, so a third clash gives "%~3", not "%~2%~3".
        for (int number = 2; taken.contains(name); ++number)
            name = Marked(record.Name, number);
        taken.insert(name);
        spelt.insert(record.RawName, name);
        record.Name = name;
    }
}
