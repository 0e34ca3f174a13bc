/*
 * Checks that report() emits one signal per call and carries paths as raw bytes, even for a name
 * that is not UTF-8.
 */
#include "Vostrand/cleanup/removal/RemovalNotifier.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(RemovalNotifierTest, ReportsEveryRemovalWithItsPathBytes)
{
    vostrand::RemovalNotifier notifier;
    QSignalSpy spy(&notifier, &vostrand::RemovalNotifier::itemsRemoved);

    notifier.report({"/tmp/a", std::string("/tmp/caf\xe9", 9)});
    // An empty list is still signalled, hence two signals below.
    notifier.report({});

    ASSERT_EQ(spy.count(), 2);
    const auto first = spy.at(0).at(0).value<QList<QByteArray>>();
    EXPECT_EQ(first, (QList<QByteArray>{"/tmp/a", QByteArray("/tmp/caf\xe9", 9)}));
    EXPECT_TRUE(spy.at(1).at(0).value<QList<QByteArray>>().isEmpty());
}
