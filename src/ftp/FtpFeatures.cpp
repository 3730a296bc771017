/*
 * Turns the reply to FEAT into flags by matching the first word of each feature line without
 * regard to case; unknown features are passed over, and MLST's argument is broken down further
 * into lists of facts.
 */
#include "ftp/FtpFeatures.h"

FtpFeatures FtpFeatures::FromReply(const QList<QByteArray>& lines)
{
    // Everything starts as not offered, and a reply of fewer than three lines leaves it so.
    FtpFeatures features;
    // The first and the last line carry the reply code; the features lie between.
    for (qsizetype at = 1; at + 1 < lines.size(); ++at) {
        const QByteArray line = lines[at].trimmed();
        const qsizetype space = line.indexOf(' ');
        const QByteArray name = (space < 0 ? line : line.first(space)).toUpper();
        const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1).trimmed();
        if (name == "MLST") {
            features.Mlst = true;
            // "type*;size*;modify;" gives the facts type, size and modify, the first two also as
            // enabled; the empty piece after the last semicolon is skipped.
            for (QByteArray fact : argument.split(';')) {
                fact = fact.trimmed().toLower();
                const bool enabled = fact.endsWith('*');
                if (enabled)
                    fact.chop(1);
                if (fact.isEmpty())
                    continue;
                features.MlstFacts.append(fact);
                if (enabled)
                    features.MlstFactsEnabled.append(fact);
            }
        } else if (name == "MDTM") {
            features.Mdtm = true;
        } else if (name == "MFMT") {
            features.Mfmt = true;
        } else if (name == "UTF8") {
            features.Utf8 = true;
        } else if (name == "SIZE") {
            features.Size = true;
        } else if (name == "REST" && argument.toUpper() == "STREAM") {
            features.RestStream = true;
        }
    }
    return features;
}
