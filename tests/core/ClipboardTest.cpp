/*
 * Copies a path and then a plain text through Clipboard and reads the system clipboard after each,
 * to show that a copy leaves no format of the previous content behind.
 */
#include "Vostrand/core/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace vostrand;

TEST(Clipboard, CopyReplacesEverythingThePathKeepsItsBytesAsAUriList)
{
    QClipboard* system = QGuiApplication::clipboard();
    // The clipboard takes ownership of this object, so the test does not delete it.
    auto* earlier = new QMimeData;
    earlier->setHtml(QStringLiteral("<b>old</b>"));
    system->setMimeData(earlier);

    Clipboard clipboard;
    clipboard.copyPath(QByteArray("/tmp/caf\xe9 <b>x</b>"));
    const QMimeData* data = system->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->hasHtml());
    // The byte E9 is not valid UTF-8 on its own, yet it survives as %E9.
    EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), QByteArray("file:///tmp/caf%E9%20%3Cb%3Ex%3C/b%3E\r\n"));
    EXPECT_TRUE(data->text().startsWith(QStringLiteral("/tmp/caf")));

    clipboard.copyText(QStringLiteral("name.txt"));
    data = system->mimeData();
    EXPECT_EQ(system->text(), QStringLiteral("name.txt"));
    EXPECT_FALSE(data->hasFormat(QStringLiteral("text/uri-list")));
}
