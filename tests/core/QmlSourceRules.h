#pragma once

// Line rules over the project's QML sources, for tests that keep the views to the project's conventions.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace qmlsource {

struct Rule {
    const char* what;
    QRegularExpression pattern;
};

// Whether any rule matches the line.
inline bool breaks(const std::vector<Rule>& rules, const QString& line)
{
    for (const Rule& rule : rules) {
        if (rule.pattern.match(line).hasMatch())
            return true;
    }
    return false;
}

// The .qml files below the folders of the source tree, relative to its root.
inline QStringList files(const QString& root, const QStringList& folders)
{
    QStringList list;
    for (const QString& folder : folders) {
        QDirIterator it(root + QLatin1Char('/') + folder, {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            list << it.next().mid(root.size() + 1);
    }
    return list;
}

// "file:line: what: text" for each line outside comments that breaks a rule.
inline QStringList findings(const std::vector<Rule>& rules, const QString& root, const QString& relativeFile)
{
    QFile file(root + QLatin1Char('/') + relativeFile);
    if (!file.open(QIODevice::ReadOnly))
        return {relativeFile + QStringLiteral(": unreadable")};
    QStringList found;
    int number = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw);
        if (line.trimmed().startsWith(QStringLiteral("//")))
            continue;
        for (const Rule& rule : rules) {
            if (rule.pattern.match(line).hasMatch())
                found << QStringLiteral("%1:%2: %3: %4")
                             .arg(relativeFile)
                             .arg(number)
                             .arg(QLatin1String(rule.what), line.trimmed());
        }
    }
    return found;
}

} // namespace qmlsource
