#include "Vostrand/drivewatch/GaugelingVolumeInfo.h"

#include <QCollator>
#include <QFile>
#include <QLocale>

#include <algorithm>

namespace vostrand {

void GaugelingVolumeInfo::sortByName(std::vector<GaugelingVolumeInfo>& volumes)
{
    // The C locale's collator compares code points and ignores numeric mode: fall back to English ordering there.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(volumes.begin(), volumes.end(), [&](const GaugelingVolumeInfo& a, const GaugelingVolumeInfo& b) {
        return collator.compare(a.name, b.name) < 0;
    });
}

QCoro::Task<std::vector<GaugelingVolumeInfo>> GaugelingVolumeInfo::enumerate(VolumeSource& source)
{
    // Named, not a temporary in the loop header: GCC 12 ends such temporaries too early inside coroutines.
    const std::vector<ProbedVolume> probed = co_await source.probedVolumes();
    std::vector<GaugelingVolumeInfo> volumes;
    for (const ProbedVolume& volume : probed)
        volumes.push_back({volume.path, QFile::decodeName(QByteArray::fromStdString(volume.name)), volume.freeBytes,
                           volume.totalBytes});
    sortByName(volumes);
    co_return volumes;
}

} // namespace vostrand
