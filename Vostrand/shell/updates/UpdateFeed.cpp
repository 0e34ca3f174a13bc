/*
 * Turns the bytes of an update feed into a list of releases and picks the one to offer. parse()
 * walks the XML and hands each item element to readItem(), which drops an unusable item without
 * failing the feed, while a fault in the document itself rejects all of it. newestApplicable()
 * then works on that list alone and keeps no state.
 */
#include "Vostrand/shell/updates/UpdateFeed.h"

#include <QXmlStreamReader>

namespace vostrand {

namespace {

// Expects the reader on the item's start tag and leaves it on the matching end tag, so parse() can
// go on with the next sibling. If the XML breaks off inside the item, this may still return what
// it had read; parse() discards that through its hasError() check.
std::optional<UpdateFeed::Item> readItem(QXmlStreamReader& xml)
{
    QString version;
    QString displayVersion;
    QString channel;
    QString link;
    // Each pass must consume the whole child element, by reading its text or skipping it, or the
    // loop would descend into nested elements and take their tags for the item's own.
    while (xml.readNextStartElement()) {
        const bool ours = xml.namespaceUri() == UpdateFeed::xmlNamespace;
        const QStringView name = xml.name();
        if (ours && name == u"version")
            version = xml.readElementText().trimmed();
        else if (ours && name == u"displayVersion")
            displayVersion = xml.readElementText().trimmed();
        else if (ours && name == u"channel")
            channel = xml.readElementText().trimmed();
        else if (xml.namespaceUri().isEmpty() && name == u"link")
            link = xml.readElementText().trimmed();
        else
            xml.skipCurrentElement();
    }
    qsizetype suffix = 0;
    // suffix receives the index where the number stops: 5 of 9 characters for "2.2.0-rc1", but 5
    // of 5 for "2.2.0". An empty version gives 0 of 0, which only the isNull() test catches.
    const QVersionNumber number = QVersionNumber::fromString(version, &suffix);
    const QUrl page(link, QUrl::StrictMode);
    // A version with trailing text ("2.2.0-rc1") is not one this reader can order; leave such items out.
    if (number.isNull() || suffix != version.size())
        return std::nullopt;
    if (!page.isValid() || page.scheme() != u"https" || page.host().isEmpty())
        return std::nullopt;
    return UpdateFeed::Item{number, displayVersion.isEmpty() ? version : displayVersion, channel, page};
}

} // namespace

std::optional<std::vector<UpdateFeed::Item>> UpdateFeed::parse(const QByteArray& document, QString* reason)
{
    const auto fail = [reason](const char* why) -> std::optional<std::vector<Item>> {
        if (reason)
            *reason = QString::fromLatin1(why);
        return std::nullopt;
    };
    QXmlStreamReader xml(document);
    std::vector<Item> items;
    bool sawRss = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            return fail("The update feed declares a document type, which is not accepted.");
        if (token == QXmlStreamReader::EntityReference)
            return fail("The update feed refers to an undeclared entity.");
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!sawRss) {
            if (xml.name() != u"rss")
                return fail("The update feed is not an RSS feed.");
            sawRss = true;
            continue;
        }
        if (xml.name() == u"item") {
            if (auto item = readItem(xml))
                items.push_back(std::move(*item));
        }
    }
    // Items read before the error are dropped too, so a truncated feed never passes for a shorter
    // one.
    if (xml.hasError())
        return fail("The update feed is not well-formed XML.");
    if (!sawRss)
        return fail("The update feed is empty.");
    return items;
}

std::optional<UpdateFeed::Item> UpdateFeed::newestApplicable(const std::vector<Item>& items,
                                                             const QVersionNumber& current,
                                                             const QSet<QString>& allowedChannels)
{
    // "2.2" and "2.2.0" are one version.
    const QVersionNumber currentVersion = current.normalized();
    std::optional<Item> best;
    for (const Item& item : items) {
        if (!item.channel.isEmpty() && !allowedChannels.contains(item.channel))
            continue;
        // Both sides are normalized, or a feed's "2.2.0" would count as newer than a running "2.2"
        // and be offered again and again.
        if (QVersionNumber::compare(item.version.normalized(), currentVersion) <= 0)
            continue;
        // Strictly greater, so the earlier of two items with the same version stays. With 2.1
        // running and a feed of 2.2 and a beta 2.3, the result is 2.2 unless "beta" is allowed.
        if (!best || QVersionNumber::compare(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace vostrand
