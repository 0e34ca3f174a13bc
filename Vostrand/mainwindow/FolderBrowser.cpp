/*
 * Turns each move into an absolute, cleaned path, checks that it is a folder, and hands it to
 * show(), the one place that replaces the folder and its listing. Opening and entering fall back
 * to a folder that can be shown, while a typed path that fails leaves the listing alone and sets
 * the error.
 */
#include "Vostrand/mainwindow/FolderBrowser.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vostrand {

namespace {

bool isFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isDir();
}

} // namespace

FolderBrowser::FolderBrowser(QString home, QObject* parent)
    : QObject(parent)
    , m_home(QDir::cleanPath(home.isEmpty() || !home.startsWith(QLatin1Char('/')) ? QDir::homePath() : home))
{
}

QString FolderBrowser::resolve(const QString& typed) const
{
    // With home /home/u and /srv/a shown, "~/docs" gives /home/u/docs and "../b" gives /srv/b.
    QString path = typed.trimmed();
    if (path == QLatin1String("~"))
        path = m_home;
    else if (path.startsWith(QLatin1String("~/")))
        path = m_home + path.mid(1);
    else if (!path.startsWith(QLatin1Char('/')))
        path = m_folder + QLatin1Char('/') + path;
    return QDir::cleanPath(path);
}

void FolderBrowser::open(const QString& path)
{
    QString folder = QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path : m_home);
    while (!isFolder(folder)) {
        const QString parent = QFileInfo(folder).path();
        // The parent of "/" is "/" itself, so without this check the climb could not end there.
        if (parent == folder)
            break;
        folder = parent;
    }
    show(isFolder(folder) ? folder : QStringLiteral("/"));
}

void FolderBrowser::enter(const QString& name)
{
    // Only a direct child's name passes; a slash or dot name could lead elsewhere.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") || name == QLatin1String("."))
        return;
    const QString path = QDir::cleanPath(m_folder + QLatin1Char('/') + name);
    if (isFolder(path))
        show(path);
    else
        show(m_folder); // gone since it was listed
}

void FolderBrowser::goUp()
{
    if (canGoUp())
        show(QFileInfo(m_folder).path());
}

bool FolderBrowser::goTo(const QString& typed)
{
    if (typed.trimmed().isEmpty())
        return false;
    const QString path = resolve(typed);
    if (!isFolder(path)) {
        setError(kNoSuchFolder);
        return false;
    }
    show(path);
    return true;
}

void FolderBrowser::show(const QString& folder)
{
    m_folder = folder;
    const QDir dir(folder);
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), collator);
    m_subfolders = std::move(names);
    setError({});
    // Emitted even for the same folder, as the listing may have changed.
    emit folderChanged();
}

void FolderBrowser::setError(const QString& error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

} // namespace vostrand
