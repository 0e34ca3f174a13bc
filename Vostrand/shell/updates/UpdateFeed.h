#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <optional>
#include <vector>

namespace vostrand {

// The update feed: RSS 2.0 whose items carry, in the namespace "urn:vostrand:update-feed:1", the release's
// `version` (dotted numbers), its `displayVersion` and, for pre-releases, `channel` "beta". The item's <link> is the
// release page. Nothing is ever downloaded from it: the app only offers to open the page.
//
//   <rss version="2.0" xmlns:vostrand="urn:vostrand:update-feed:1"><channel>
//     <item><title>Vostrand 2.2</title><link>https://example.org/releases/2.2.0</link>
//       <vostrand:version>2.2.0</vostrand:version><vostrand:displayVersion>2.2</vostrand:displayVersion></item>
//   </channel></rss>
//
// A document type declaration is refused outright (no entity can be declared, so none can be expanded).
class UpdateFeed final {
public:
    static inline const QString xmlNamespace = QStringLiteral("urn:vostrand:update-feed:1");
    static inline const QString betaChannel = QStringLiteral("beta");

    struct Item {
        QVersionNumber version;
        QString displayVersion; // the version's text when the feed gives none
        QString channel;        // empty: the default channel
        QUrl releasePage;       // https only; items with any other link are left out

        bool operator==(const Item&) const = default;
    };

    // The usable items, or none with a reason when the document is not a feed.
    static std::optional<std::vector<Item>> parse(const QByteArray& document, QString* reason = nullptr);

    // The newest item above `current` whose channel is the default one or in `allowedChannels`.
    static std::optional<Item> newestApplicable(const std::vector<Item>& items, const QVersionNumber& current,
                                                const QSet<QString>& allowedChannels);

    UpdateFeed() = delete;
};

} // namespace vostrand
