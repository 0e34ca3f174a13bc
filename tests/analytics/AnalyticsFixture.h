#pragma once

#include "TolvaneAccount/session/InMemoryStorage.h"
#include "Platform/JobThread.h"
#include "TolvaneAccount/session/TolvaneError.h"
#include "TolvaneAccount/session/TolvaneInstallMetrics.h"
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/settings/SettingsStore.h"
#include "support/FakeClock.h"
#include "support/RecordingAnalyticsClient.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace coretest {

// A secret store that notes whether it was ever called on the GUI thread and can refuse writes.
class ThreadCheckingStorage final : public tolvane::TolvaneAccountDataStorage {
public:
    std::atomic<bool> refuseWrites = false;
    std::atomic<int> guiThreadCalls = 0;
    // Calls from the global pool, which layouts share and quitting waits for: a keyring call may wait on a prompt.
    std::atomic<int> poolThreadCalls = 0;
    std::atomic<int> calls = 0;

    void setData(const QByteArray& data, const QString& key) override
    {
        note();
        if (refuseWrites)
            throw tolvane::TolvaneError::keychainFailure(-25291);
        m_items.setData(data, key);
    }
    ReadResult readData(const QString& key) const override
    {
        note();
        return m_items.readData(key);
    }
    void deleteData(const QString& key) override
    {
        note();
        m_items.deleteData(key);
    }

private:
    void note() const
    {
        ++const_cast<ThreadCheckingStorage*>(this)->calls;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++const_cast<ThreadCheckingStorage*>(this)->guiThreadCalls;
        if (QThreadPool::globalInstance()->contains(QThread::currentThread()))
            ++const_cast<ThreadCheckingStorage*>(this)->poolThreadCalls;
    }
    tolvane::InMemoryStorage m_items;
};

// Analytics installed over a temporary settings file, a recording client, an in-memory secret store and a
// scripted transport that answers every mirror request with 200.
class AnalyticsFixture : public ::testing::Test {
protected:
    testsupport::TempTree tree;
    std::unique_ptr<vostrand::SettingsStore> settings =
        std::make_unique<vostrand::SettingsStore>(QString::fromStdString(tree.path("settings.json")));
    std::shared_ptr<testsupport::RecordingAnalyticsClient> client =
        std::make_shared<testsupport::RecordingAnalyticsClient>();
    std::shared_ptr<ThreadCheckingStorage> storage = std::make_shared<ThreadCheckingStorage>();
    std::shared_ptr<testsupport::ScriptedHttpTransport> transport =
        std::make_shared<testsupport::ScriptedHttpTransport>();
    testsupport::FakeClock clock;

    void SetUp() override
    {
        tolvane::TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
        transport->setFallback([](const platform::HttpRequest&) { return testsupport::ScriptedHttpTransport::reply(200); });
        install();
    }
    void TearDown() override
    {
        // Mirror requests are fire and forget: let the last ones end here rather than in the next test (or never).
        EXPECT_TRUE(waitUntil([&] { return transport->answeringCount() == 0; }));
        vostrand::Analytics::uninstall();
        tolvane::TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
    }

    vostrand::Analytics::Environment environment(QUrl identityUrl = QUrl(QStringLiteral("http://127.0.0.1:9")))
    {
        vostrand::Analytics::Environment e;
        e.settings = settings.get();
        e.client = client;
        e.installMetrics = std::make_shared<tolvane::TolvaneInstallMetrics>(storage, QString());
        e.transport = transport;
        e.identityUrl = std::move(identityUrl);
        e.projectKey = QStringLiteral("local");
        e.ingestionUrl = QUrl(QStringLiteral("http://127.0.0.1:9/api/analytics"));
        e.clock = &clock;
        return e;
    }
    void install(vostrand::Analytics::Environment e) { vostrand::Analytics::install(std::move(e)); }
    void install() { install(environment()); }

    // Runs the event loop until `done` holds; the bound only keeps a broken test from hanging.
    static bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 10'000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    bool waitForCaptures(std::size_t count)
    {
        return waitUntil([&] { return client->captures().size() >= count; });
    }
    bool waitForRequests(qsizetype count)
    {
        return waitUntil([&] { return transport->requests().size() >= count; });
    }
    // Lets queued worker results and replies run out.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            EXPECT_TRUE(platform::JobThread::settleAll(std::chrono::steady_clock::now() + std::chrono::seconds(10)).empty())
                << "a keyring call never came back";
            QCoreApplication::processEvents();
        }
    }
    QJsonObject lastMirrorBody() const
    {
        return QJsonDocument::fromJson(transport->lastRequest().body).object();
    }
};

} // namespace coretest
