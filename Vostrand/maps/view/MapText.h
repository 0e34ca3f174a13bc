#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <string_view>

// The texts the maps and the hover card show. Numbers never depend on the user's locale.
namespace vostrand::MapText {

// A file name's bytes for display only: invalid UTF-8 becomes U+FFFD, line breaks and other control characters
// become spaces, and bidirectional overrides and isolates are dropped so a name cannot reorder the text around it.
QString displayName(std::string_view bytes);

// A share of the total for the map labels: "12%" from 10 on, "3.5%" from 1, else "<1%" (also for NaN). The band is
// chosen on the unrounded value, so 9.96 reads "10.0%".
QString formatPercent(double percentage);

// The hover card's share of the parent (a fraction): one decimal from 1% on, two below.
QString percentString(double fraction);

// A count with "," between groups of three digits: 1,200.
QString formatCount(std::int64_t count);

// The file-style byte count of the maps' labels and the hover card.
QString sizeText(std::uint64_t bytes);

} // namespace vostrand::MapText

namespace vostrand {

// Display names of nodes, decoded once and kept between repaints (bounded). GUI thread only.
class MapDisplayNames {
public:
    QString of(const FileNode& node);

private:
    QHash<FileNode::Id, QString> m_names;
};

} // namespace vostrand
