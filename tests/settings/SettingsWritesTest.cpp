// When the settings file is written: after a pause in changes, off the GUI thread, and at the latest when the
// process ends; what lands on disk is what memory held, and another process reads it.
#include "SettingsTestFile.h"

#include "support/ManualOneShotTimer.h"
#include "support/WaitUntil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using coretest::SettingsTestFile;
using namespace vostrand;
using namespace std::chrono_literals;

namespace {

QJsonObject asJson(const QVariantMap& values)
{
    return QJsonObject::fromVariantMap(values);
}

// The file as on disk, without flushing anyone.
QJsonObject onDisk(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject jsonLine(const QByteArray& line)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    return document.object();
}

// A settings object whose write timing a test moves by hand.
struct ManualSettings {
    explicit ManualSettings(SettingsTestFile& file)
        : settings(file.path(), file.clock(), options())
    {
        settings.store().flush(); // what the load itself changed
    }

    SettingsStore::Options options()
    {
        SettingsStore::Options o;
        o.timers = timers.factory();
        return o;
    }
    SettingsStore& store() { return settings.store(); }
    // Lets the pending timers fire and waits for the write they hand to the file's thread.
    bool settle(std::uint64_t writesBefore)
    {
        timers.advance(2s);
        return testsupport::waitUntil([&] { return store().writeCount() > writesBefore; });
    }

    testsupport::ManualOneShotTimers timers;
    AppSettings settings;
};

} // namespace

TEST(SettingsWrites, ASliderDragOfAHundredStepsInOneSecondWritesOnceItSettles)
{
    SettingsTestFile file;
    ManualSettings s(file);
    const std::uint64_t before = s.store().writeCount();

    for (int step = 0; step < 100; ++step) {
        s.settings.setGaugelingThreshold(70 + step % 30);
        s.timers.advance(10ms);
    }
    // The last step is in memory (and in every reader's view) before anything reached the disk.
    EXPECT_EQ(s.store().value(QLatin1String("settings.gaugelingThreshold")), QVariant(qint64(70 + 99 % 30)));
    EXPECT_EQ(s.store().writeCount() - before, 0u);

    ASSERT_TRUE(s.settle(before));
    EXPECT_LE(s.store().writeCount() - before, 2u);
    EXPECT_EQ(onDisk(file.path()), asJson(s.store().values()));
}

TEST(SettingsWrites, ChangesThatNeverPauseAreStillWrittenWithinTheLongestWait)
{
    SettingsTestFile file;
    ManualSettings s(file);
    const std::uint64_t before = s.store().writeCount();

    // A change every 100 ms never lets the store settle; the longest wait (2 s) writes anyway.
    for (int step = 0; step < 25; ++step) {
        s.settings.setMaxScanDepth(step);
        s.timers.advance(100ms);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return s.store().writeCount() > before; }));
    // The write takes what memory holds when the file's thread gets to it: the value of 2 s or a later one.
    EXPECT_GE(onDisk(file.path()).value(QLatin1String("settings.maxScanDepth")).toInt(-1), 19);
}

TEST(SettingsWrites, AnotherProcessReadsTheLatestValuesOnceWritten)
{
    SettingsTestFile file;
    ManualSettings s(file);
    const std::uint64_t before = s.store().writeCount();
    s.settings.setViewMode(ViewMode::List);
    s.settings.setGaugelingVolumes({QStringLiteral("/"), QStringLiteral("/media/ä b")});
    s.settings.setGaugelingThreshold(83);
    ASSERT_TRUE(s.settle(before));

    QProcess child;
    child.start(QStringLiteral(VOSTRAND_SETTINGSCHILD), {file.path(), QStringLiteral("print")});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_EQ(jsonLine(child.readAllStandardOutput()), asJson(s.store().values()));
}

TEST(SettingsWrites, WhatMemoryHeldIsOnDiskHoweverTheProcessEnds)
{
    struct Ending {
        const char* name;
        const char* mode;
        int signal; // 0: the child quits by itself
    };
    const Ending endings[] = {
        {"SIGTERM", "hold", SIGTERM},
        {"SIGINT", "hold", SIGINT},
        {"quit from the event loop", "quit", 0},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        SettingsTestFile file;
        file.writeJson({{QStringLiteral("settings.appearance"), QStringLiteral("dark")},
                        {QStringLiteral("someone.else"), 7}});
        QProcess child;
        child.start(QStringLiteral(VOSTRAND_SETTINGSCHILD), {file.path(), QString::fromLatin1(ending.mode)});
        ASSERT_TRUE(child.waitForStarted(30000));
        ASSERT_TRUE(child.waitForReadyRead(30000)) << child.readAllStandardError().toStdString();
        const QJsonObject memory = jsonLine(child.readLine());
        EXPECT_EQ(memory.value(QLatin1String("settings.gaugelingThreshold")).toInt(), 99);

        if (ending.signal) {
            // Nothing is written yet: only the way out can write it.
            EXPECT_FALSE(onDisk(file.path()).contains(QLatin1String("settings.gaugelingThreshold")));
            ::kill(static_cast<pid_t>(child.processId()), ending.signal);
        }
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QJsonObject stored = onDisk(file.path());
        EXPECT_EQ(stored, memory);
        EXPECT_EQ(stored.value(QLatin1String("settings.appearance")), QJsonValue(QStringLiteral("dark")));
        EXPECT_EQ(stored.value(QLatin1String("settings.totalBytesFreed")).toInteger(), 9007199254740993LL);
    }
}

TEST(SettingsWrites, KeysAnotherProcessWroteSurviveOurWrite)
{
    SettingsTestFile file;
    ManualSettings s(file);
    const std::uint64_t before = s.store().writeCount();
    // Another process writes its own key while ours is open.
    QJsonObject other = onDisk(file.path());
    other.insert(QStringLiteral("vostrand.other"), QStringLiteral("kept"));
    {
        QFile raw(file.path());
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write(QJsonDocument(other).toJson());
    }
    s.settings.setShowHiddenFiles(true);
    ASSERT_TRUE(s.settle(before));
    const QJsonObject stored = onDisk(file.path());
    EXPECT_EQ(stored.value(QLatin1String("vostrand.other")), QJsonValue(QStringLiteral("kept")));
    EXPECT_EQ(stored.value(QLatin1String("settings.showHiddenFiles")), QJsonValue(true));
}
