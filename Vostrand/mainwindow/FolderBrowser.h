#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vostrand {

// What the folder chooser shows: one folder, its subfolders (hidden ones too, sorted by name) and the moves a user
// makes: into a subfolder, up, or to a typed path ("~" is the home folder, a relative path is taken from the folder
// shown). The folder shown is itself the answer: choosing needs no subfolder picked.
//
// GUI thread only; each move reads one directory, as any file dialog does.
class FolderBrowser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The folder chooser is given its browser")
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged FINAL)
    Q_PROPERTY(QUrl folderUrl READ folderUrl NOTIFY folderChanged FINAL)
    Q_PROPERTY(QStringList subfolders READ subfolders NOTIFY folderChanged FINAL)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged FINAL)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)

public:
    static inline const QString kNoSuchFolder = QStringLiteral("There is no folder at this path.");

    explicit FolderBrowser(QString home, QObject* parent = nullptr);

    QString folder() const { return m_folder; }
    QUrl folderUrl() const { return QUrl::fromLocalFile(m_folder); }
    QStringList subfolders() const { return m_subfolders; }
    bool canGoUp() const { return m_folder != QLatin1String("/"); }
    QString error() const { return m_error; }

    // Shows `path`, or the nearest folder above it that exists (the home folder when none does).
    Q_INVOKABLE void open(const QString& path);
    Q_INVOKABLE void enter(const QString& name);
    Q_INVOKABLE void goUp();
    // False, with `error` set and the folder unchanged, when the path names no folder.
    Q_INVOKABLE bool goTo(const QString& typed);

signals:
    void folderChanged();
    void errorChanged();

private:
    QString resolve(const QString& typed) const;
    void show(const QString& folder);
    void setError(const QString& error);

    QString m_home;
    QString m_folder;
    QStringList m_subfolders;
    QString m_error;
};

} // namespace vostrand
