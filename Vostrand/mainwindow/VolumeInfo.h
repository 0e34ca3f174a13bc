#pragma once

#include "Platform/VolumeCapacity.h"
#include "Vostrand/mainwindow/VolumeSpaceSource.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vostrand {

// The empty state's card: the usage of the volume mounted at "/". Read off the GUI thread when the empty state is
// shown and when the window is activated, never per render. An unreadable volume, a total of 0 or less, or more
// available than total hides the card.
//
// GUI thread only.
class VolumeInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window creates the volume card")
    Q_PROPERTY(bool available READ available NOTIFY changed FINAL)
    Q_PROPERTY(QString name READ name NOTIFY changed FINAL)
    Q_PROPERTY(QString usedText READ usedText NOTIFY changed FINAL)
    Q_PROPERTY(QString availableText READ availableText NOTIFY changed FINAL)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed FINAL)
    Q_PROPERTY(double percentUsed READ percentUsed NOTIFY changed FINAL)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed FINAL)
    Q_PROPERTY(UsageBand band READ band NOTIFY changed FINAL)

public:
    // The usage bar's colour: the accent, orange above 75 %, red above 90 %.
    enum class UsageBand { Accent, Orange, Red };
    Q_ENUM(UsageBand)

    struct Info {
        QString name;
        std::uint64_t total = 0;
        std::uint64_t used = 0;
        std::uint64_t available = 0;
        double percentUsed = 0; // a fraction, 0...1

        bool operator==(const Info&) const = default;
    };

    using NameReader = std::function<std::string()>;

    static std::optional<Info> make(const std::optional<platform::VolumeSpace>& space, const std::string& name);
    static UsageBand bandFor(double fraction);
    // n% used, n truncated toward zero: 0.999 gives "99% used".
    static QString percentText(double fraction);

    // `nameOfRoot` gives the name of the volume at "/" (its label, or the system disk's name); called off the GUI
    // thread.
    VolumeInfo(VolumeSpaceSource volumes, NameReader nameOfRoot, QObject* parent = nullptr);

    // Reads the volume again; the card changes when the answer comes.
    Q_INVOKABLE void refresh();

    bool available() const { return m_info.has_value(); }
    QString name() const { return m_info ? m_info->name : QString(); }
    QString usedText() const;
    QString availableText() const;
    QString totalText() const;
    double percentUsed() const { return m_info ? m_info->percentUsed : 0.0; }
    QString percentText() const { return percentText(percentUsed()); }
    UsageBand band() const { return bandFor(percentUsed()); }
    const std::optional<Info>& info() const { return m_info; }

signals:
    void changed();

private:
    VolumeSpaceSource m_volumes;
    NameReader m_nameOfRoot;
    std::optional<Info> m_info;
    std::uint64_t m_query = 0;
};

} // namespace vostrand
