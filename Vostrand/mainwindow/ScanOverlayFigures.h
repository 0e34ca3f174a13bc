#pragma once

#include "Platform/Clock.h"
#include "Vostrand/filetree/ScanProgress.h"
#include "Vostrand/mainwindow/VolumeSpaceSource.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace vostrand {

class ScanSession;

// Every figure and text of the scanning overlay, from the running scan's progress and the capacity of the volume
// holding its target. The capacity is read once per scan, off the GUI thread; until it is known (or when it cannot
// be read) the overlay counts items. Elapsed time and speed are taken again with each progress value.
//
// GUI thread only.
class ScanOverlayFigures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window creates the overlay's figures")
    Q_PROPERTY(bool hasPercent READ hasPercent NOTIFY changed FINAL)
    Q_PROPERTY(double percent READ percent NOTIFY changed FINAL)
    Q_PROPERTY(QString bigFigure READ bigFigure NOTIFY changed FINAL)
    Q_PROPERTY(QString phaseCaption READ phaseCaption NOTIFY changed FINAL)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed FINAL)
    Q_PROPERTY(QString filesText READ filesText NOTIFY changed FINAL)
    Q_PROPERTY(QString foldersText READ foldersText NOTIFY changed FINAL)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed FINAL)
    Q_PROPERTY(QString pathText READ pathText NOTIFY changed FINAL)

public:
    static inline const QString kItemsFound = QStringLiteral("items found");
    static inline const QString kBuildingTree = QStringLiteral("building tree...");
    static inline const QString kScanning = QStringLiteral("scanning");

    struct Figures {
        std::optional<double> percent; // 0...100
        QString bigFigure;
        QString phaseCaption; // as written; the overlay shows it in upper case
        QString sizeText;
        QString filesText;
        QString foldersText;
        QString speedText;
        QString pathText; // empty: no path line

        bool operator==(const Figures&) const = default;
    };

    // The figures of one progress value; `capacity` is the target volume's total size in bytes.
    static Figures compute(const ScanProgress& progress, std::optional<std::uint64_t> capacity,
                           std::chrono::system_clock::time_point now, const QByteArray& home,
                           const QLocale& locale = QLocale::system());

    ScanOverlayFigures(ScanSession& session, const platform::Clock& clock, QByteArray home,
                       VolumeSpaceSource volumes, QObject* parent = nullptr);

    bool hasPercent() const { return m_figures.percent.has_value(); }
    double percent() const { return m_figures.percent.value_or(0.0); }
    QString bigFigure() const { return m_figures.bigFigure; }
    QString phaseCaption() const { return m_figures.phaseCaption; }
    QString sizeText() const { return m_figures.sizeText; }
    QString filesText() const { return m_figures.filesText; }
    QString foldersText() const { return m_figures.foldersText; }
    QString speedText() const { return m_figures.speedText; }
    QString pathText() const { return m_figures.pathText; }
    const Figures& figures() const { return m_figures; }

signals:
    void changed();

private:
    void onScanStateChanged();
    void update();

    ScanSession& m_session;
    const platform::Clock& m_clock;
    QByteArray m_home;
    VolumeSpaceSource m_volumes;
    Figures m_figures;
    std::optional<std::uint64_t> m_capacity;
    // The scan the capacity belongs to (its start time); a later scan asks again and drops a late answer.
    std::optional<std::chrono::system_clock::time_point> m_scanStart;
    std::uint64_t m_query = 0;
};

} // namespace vostrand
