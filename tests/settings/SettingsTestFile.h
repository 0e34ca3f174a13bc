#pragma once

#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/settings/SettingsStore.h"
#include "support/FakeClock.h"
#include "support/TempTree.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

namespace coretest {

// A settings file in a temporary folder. Each relaunch() copies the file to a fresh name first: stores open on one
// path share its copy in memory, and a copy makes the next AppSettings parse the bytes on disk for real.
class SettingsTestFile {
public:
    QString path() const { return m_path; }
    testsupport::TempTree& tree() { return m_tree; }
    testsupport::FakeClock& clock() { return m_clock; }

    void writeRaw(const QByteArray& content)
    {
        m_path = nextPath();
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            throw std::runtime_error("cannot write settings fixture");
    }
    void writeJson(const QJsonObject& object) { writeRaw(QJsonDocument(object).toJson()); }

    // The file as on disk once every open store on it has written what it holds (stores write after a pause).
    QByteArray raw() const
    {
        vostrand::SettingsStore(m_path).flush();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QJsonObject json() const { return QJsonDocument::fromJson(raw()).object(); }

    std::unique_ptr<vostrand::AppSettings> open()
    {
        return std::make_unique<vostrand::AppSettings>(m_path, m_clock);
    }
    std::unique_ptr<vostrand::AppSettings> relaunch()
    {
        vostrand::SettingsStore(m_path).flush();
        const QString copy = nextPath();
        if (QFile::exists(m_path) && !QFile::copy(m_path, copy))
            throw std::runtime_error("cannot copy settings fixture");
        m_path = copy;
        return open();
    }

private:
    QString nextPath()
    {
        m_tree.dir("config/Vostrand");
        return QString::fromStdString(m_tree.path("config/Vostrand/settings-" + std::to_string(++m_serial) + ".json"));
    }

    testsupport::TempTree m_tree;
    testsupport::FakeClock m_clock;
    int m_serial = 0;
    QString m_path = nextPath();
};

} // namespace coretest
