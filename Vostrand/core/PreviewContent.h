#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace vostrand {

// What the preview window shows of one item: a picture, the start of a text, or facts about the item.
struct PreviewContent {
    enum class Kind { loading, image, text, facts };

    struct Fact {
        QString label;
        QString value;
        bool operator==(const Fact&) const = default;
    };

    QByteArray path;
    Kind kind = Kind::loading;
    QImage image;
    QString text;
    // Always filled once loaded, whatever the kind.
    QList<Fact> facts;
};

} // namespace vostrand
