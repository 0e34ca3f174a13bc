#pragma once

#include "Vostrand/scanning/NodeRef.h"

#include <QMetaType>
#include <QString>
#include <QVariantList>

#include <optional>

namespace vostrand {

// What the hover card says about one node: its name, the folder it lives in (none for the scan root) and the
// label–value rows "Size", "% of parent", for folders "Files" and "Folders", and "Modified" once the date is known.
class HoverInfo {
    Q_GADGET
    Q_PROPERTY(bool isValid READ isValid)
    Q_PROPERTY(QString name MEMBER m_name)
    Q_PROPERTY(QString location MEMBER m_location)
    Q_PROPERTY(QVariantList rows READ rows)
    Q_PROPERTY(QString key MEMBER m_key)

public:
    struct Row {
        QString label;
        QString value;
        friend bool operator==(const Row&, const Row&) = default;
    };

    HoverInfo() = default;
    // `modified` is the item's own modification date as text, when known.
    static HoverInfo describe(const NodeRef& node, const std::optional<QString>& modified);

    bool isValid() const { return m_valid; }
    const QString& name() const { return m_name; }
    // Empty for a node without parent.
    const QString& location() const { return m_location; }
    const std::vector<Row>& rowList() const { return m_rows; }
    // Each row as {"label", "value"}, for QML.
    QVariantList rows() const;
    // Changes whenever the described node changes (the card animates on it).
    const QString& key() const { return m_key; }

    friend bool operator==(const HoverInfo&, const HoverInfo&) = default;

private:
    bool m_valid = false;
    QString m_name;
    QString m_location;
    std::vector<Row> m_rows;
    QString m_key;
};

} // namespace vostrand

Q_DECLARE_METATYPE(vostrand::HoverInfo)
