#pragma once

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

// Secret Service tests share one keyring while CTest runs them in parallel: each test works under its own slug.
inline QString secretServiceTestSlug()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("test-%1-%2-%3")
        .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))
        .arg(QCoreApplication::applicationPid())
        .replace(QLatin1Char('/'), QLatin1Char('-'));
}

// The Secret Service tests need the private bus and unlocked keyring of scripts/test.
inline bool secretServiceAvailable()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}
