/*
 * Checks which paths a set of exclude and include patterns leaves out, which patterns are refused,
 * and how a pattern list is kept in one text value. Patterns are compiled first, and a failure
 * there gives no object but an error text. A compiled filter is then asked about a path and
 * whether it is a folder, and answers with the excluding pattern or null. The list tests go from
 * patterns to joined text and back, then parse and match each piece to show that its meaning
 * survived.
 */
#include "jobs/PathFilter.h"

#include <QTest>

namespace {

// Lets the rows give pattern lists as plain literals, read as UTF-8.
QStringList L(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

} // namespace

class PathFilterTest : public QObject {
    Q_OBJECT

private slots:
    void entriesAreLeftOutAsGitignoreWouldLeaveThemOut_data();
    void entriesAreLeftOutAsGitignoreWouldLeaveThemOut();
    void malformedPatternsAreRefusedByName_data();
    void malformedPatternsAreRefusedByName();
    void listsSurviveOneValueWithTheirSeparatorQuoted_data();
    void listsSurviveOneValueWithTheirSeparatorQuoted();
    void manyStarsDoNotMakeMatchingSlow();
};

void PathFilterTest::entriesAreLeftOutAsGitignoreWouldLeaveThemOut_data()
{
    QTest::addColumn<QStringList>("exclude");
    QTest::addColumn<QStringList>("include");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<QString>("excludedBy"); // empty: the entry stays

    const QStringList none;
    const QStringList tmp {QStringLiteral("*.tmp")};
    QTest::newRow("star within a name, at the root") << tmp << none << "a.tmp" << false << "*.tmp";
    QTest::newRow("a name pattern matches at any depth") << tmp << none << "x/y/a.tmp" << false << "*.tmp";
    // The pattern has to cover the name to its end, and .keep is left over.
    QTest::newRow("star stops at a name's end") << tmp << none << "a.tmp.keep" << false << "";
    QTest::newRow("star matches folders too") << tmp << none << "cache.tmp" << true << "*.tmp";
    QTest::newRow("question mark is one character") << L({"?.log"}) << none << "a.log" << false << "?.log";
    QTest::newRow("question mark is not two") << L({"?.log"}) << none << "ab.log" << false << "";
    QTest::newRow("class") << L({"[ab]*.c"}) << none << "src/b1.c" << false << "[ab]*.c";
    QTest::newRow("negated class") << L({"[!ab]*.c"}) << none << "b1.c" << false << "";
    QTest::newRow("range") << L({"v[0-9]"}) << none << "v7" << false << "v[0-9]";
    QTest::newRow("case counts") << tmp << none << "A.TMP" << false << "";
    QTest::newRow("leading slash anchors") << L({"/build"}) << none << "build" << true << "/build";
    QTest::newRow("anchored misses deeper") << L({"/build"}) << none << "src/build" << true << "";
    // A slash inside the pattern ties it to the root just as a leading one does, so the next row's
    // x/docs/a.pdf stays.
    QTest::newRow("inner slash anchors") << L({"docs/*.pdf"}) << none << "docs/a.pdf" << false << "docs/*.pdf";
    QTest::newRow("inner slash anchored misses deeper") << L({"docs/*.pdf"}) << none << "x/docs/a.pdf" << false << "";
    QTest::newRow("star does not cross folders") << L({"docs/*.pdf"}) << none << "docs/old/a.pdf" << false << "";
    // This row and the next use the same path and differ in the folder flag alone, which decides
    // the match.
    QTest::newRow("trailing slash: folders") << L({"cache/"}) << none << "a/cache" << true << "cache/";
    QTest::newRow("trailing slash: not files") << L({"cache/"}) << none << "a/cache" << false << "";
    QTest::newRow("leading double star: any depth") << L({"**/logs"}) << none << "a/b/logs" << true << "**/logs";
    QTest::newRow("leading double star: the root too") << L({"**/logs"}) << none << "logs" << true << "**/logs";
    // The double star may stand for no folder at all, so the two slashes around it must be able to
    // meet in one: a/z.txt.
    QTest::newRow("inner double star: no folder") << L({"a/**/z.txt"}) << none << "a/z.txt" << false << "a/**/z.txt";
    QTest::newRow("inner double star: several folders") << L({"a/**/z.txt"}) << none << "a/b/c/z.txt" << false << "a/**/z.txt";
    QTest::newRow("inner double star: anchored") << L({"a/**/z.txt"}) << none << "q/a/b/z.txt" << false << "";
    // Something must follow out/ for a match, so the contents are left out while the folder
    // itself, in the next row, stays.
    QTest::newRow("trailing double star: what is inside") << L({"out/**"}) << none << "out/x/y" << false << "out/**";
    QTest::newRow("trailing double star: not the folder") << L({"out/**"}) << none << "out" << true << "";
    // A double star crosses folders when it is a whole path part. Between other characters it acts
    // as a single star: axxb matches, but ax/xb in the next row does not.
    QTest::newRow("double star within a name is a star") << L({"a**b"}) << none << "axxb" << false << "a**b";
    QTest::newRow("double star within a name stays in it") << L({"/a**b"}) << none << "ax/xb" << false << "";
    // In C++ source this is the two characters backslash and star, which match a literal star and
    // nothing else.
    QTest::newRow("quoted star is a star") << L({"\\*"}) << none << "*" << false << "\\*";
    QTest::newRow("quoted star is only a star") << L({"\\*"}) << none << "a" << false << "";
    QTest::newRow("quoted bang is a name") << L({"\\!x"}) << none << "!x" << false << "\\!x";
    QTest::newRow("include re-admits") << L({"*.log"}) << L({"keep.log"}) << "a/keep.log" << false << "";
    // The bang is optional in the include list; in the exclude list it is refused.
    QTest::newRow("include with a bang re-admits") << L({"*.log"}) << L({"!keep.log"}) << "keep.log" << false << "";
    QTest::newRow("include leaves the others out") << L({"*.log"}) << L({"keep.log"}) << "other.log" << false << "*.log";
    QTest::newRow("include alone leaves nothing out") << none << L({"*.c"}) << "a.h" << false << "";
    // Both patterns match ab, so this pins the answer to list order.
    QTest::newRow("the first excluding pattern is named") << L({"a*", "*b"}) << none << "ab" << false << "a*";
    QTest::newRow("a folder re-admitted by kind")
        << L({"*"}) << L({"*/", "*.txt"}) << "docs" << true << "";
}

void PathFilterTest::entriesAreLeftOutAsGitignoreWouldLeaveThemOut()
{
    QFETCH(QStringList, exclude);
    QFETCH(QStringList, include);
    QFETCH(QString, path);
    QFETCH(bool, isFolder);
    QFETCH(QString, excludedBy);
    QString error;
    const std::optional<PathFilter> filter = PathFilter::Make(exclude, include, &error);
    QVERIFY2(filter, qPrintable(error));
    // Null means that the entry stays. It is turned into an empty string below, which equals the
    // empty text in the rows.
    const FilterPattern* pattern = filter->ExcludedBy(path, isFolder);
    QCOMPARE(pattern ? pattern->Text() : QString(), excludedBy);
}

void PathFilterTest::malformedPatternsAreRefusedByName_data()
{
    QTest::addColumn<QStringList>("exclude");
    QTest::addColumn<QStringList>("include");
    QTest::addColumn<QString>("named");
    // The first pattern is valid, so the message has to name the second, not just the head of the
    // list.
    QTest::newRow("open class") << L({"ok", "[abc"}) << QStringList() << "[abc";
    // The pattern is an a and one backslash, with nothing after it to quote.
    QTest::newRow("trailing backslash") << L({"a\\"}) << QStringList() << "a\\";
    QTest::newRow("only a slash") << L({"/"}) << QStringList() << "/";
    QTest::newRow("bang in exclude") << L({"!x"}) << QStringList() << "!x";
    QTest::newRow("reversed range") << L({"[z-a]"}) << QStringList() << "[z-a]";
    QTest::newRow("slash in a class") << L({"[a/b]"}) << QStringList() << "[a/b]";
    QTest::newRow("line break") << L({"a\nb"}) << QStringList() << "a\nb";
    // Nothing is left once the bang is taken off. The exclude list is valid here, so the include
    // list must be checked as well.
    QTest::newRow("empty include") << L({"*.o"}) << L({"!"}) << "!";
}

void PathFilterTest::malformedPatternsAreRefusedByName()
{
    QFETCH(QStringList, exclude);
    QFETCH(QStringList, include);
    QFETCH(QString, named);
    const QString refusal = PathFilter::Check(exclude, include);
    // The quotation marks are part of the search, so that a pattern as short as a slash cannot be
    // found by chance elsewhere in the message.
    QVERIFY2(refusal.contains(QStringLiteral("“") + named + QStringLiteral("”")), qPrintable(refusal));
}

void PathFilterTest::listsSurviveOneValueWithTheirSeparatorQuoted_data()
{
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("names"); // one that each pattern matches
    QTest::newRow("plain") << L({"*.tmp", "build/", "/docs/**/*.pdf"}) << "*.tmp; build/; /docs/**/*.pdf"
                           << L({"a.tmp", "build", "docs/x/y.pdf"});
    // Joining puts a backslash before the semicolon so that splitting does not cut there. The
    // parsed pattern still matches the plain name a;b.
    QTest::newRow("separator in a name") << L({"a;b"}) << "a\\;b" << L({"a;b"});
    // The semicolon is already quoted, so joining must not add another backslash.
    QTest::newRow("separator already quoted") << L({"a\\;b", "c"}) << "a\\;b; c" << L({"a;b", "c"});
    // The two backslashes quote each other, so the semicolon after them is a real separator. A
    // splitter that looked just at the character before it would return one pattern instead of
    // two.
    QTest::newRow("quoted backslash before a separator") << L({"a\\\\", "b"}) << "a\\\\; b"
                                                         << L({"a\\", "b"});
    // The last blank belongs to the pattern. Trimming it would leave a lone backslash, which is
    // malformed.
    QTest::newRow("quoted trailing blank") << L({"x\\ "}) << "x\\ " << L({"x "});
    QTest::newRow("none") << QStringList() << "" << QStringList();
}

void PathFilterTest::listsSurviveOneValueWithTheirSeparatorQuoted()
{
    QFETCH(QStringList, patterns);
    QFETCH(QString, value);
    QFETCH(QStringList, names);
    QCOMPARE(PathFilter::JoinList(patterns), value);
    const QStringList back = PathFilter::SplitList(value);
    // Checked before the loop, which uses positions in the split list to index the names.
    QCOMPARE(back.size(), patterns.size());
    for (qsizetype i = 0; i < back.size(); ++i) {
        QString error;
        const std::optional<FilterPattern> read = FilterPattern::Parse(back[i], &error);
        QVERIFY2(read, qPrintable(error));
        // A pattern ending in a slash matches folders only, so the folder flag is taken from the
        // pattern: build is tried as a folder, a.tmp as a file.
        QVERIFY2(read->Matches(names[i], back[i].endsWith(u'/')), qPrintable(back[i] + u' ' + names[i]));
    }
    // Blanks around a piece are trimmed and empty pieces dropped, so stray separators yield no
    // empty patterns.
    QCOMPARE(PathFilter::SplitList(QStringLiteral(" ;; a ;  ")), QStringList {QStringLiteral("a")});
}

void PathFilterTest::manyStarsDoNotMakeMatchingSlow()
{
    QString error;
    // The text tried below has no b, so the match must fail, and a failing match is the costly one
    // because no early success cuts the search short.
    const std::optional<FilterPattern> pattern = FilterPattern::Parse(QStringLiteral("/a*a*a*a*a*a*a*a*a*a*a*a*b"), &error);
    QVERIFY(pattern);
    // Backtracking would try some 10^12 splits here; each token and position is tried once.
    QVERIFY(!pattern->Matches(QString(200, u'a'), false));
}

QTEST_GUILESS_MAIN(PathFilterTest)
#include "tst_PathFilter.moc"
