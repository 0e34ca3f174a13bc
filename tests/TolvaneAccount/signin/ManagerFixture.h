#pragma once

#include "Platform/TransportError.h"
#include "ReferenceService/IdentityFixture.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/TolvaneJSON.h"
#include "TolvaneAccount/signin/TolvaneAccountManager.h"
#include "support/ReferenceServiceTransport.h"
#include "support/TaskWait.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace signintest {

using tolvane::TolvaneAccountManager;
using State = tolvane::TolvaneAccountState;

// A storage whose writes and deletes can be made to fail; counts the attempts. Several managers of one test may share
// it, each writing from its own storage thread (a new manager stores its key while an earlier one may still store
// its own), so every call holds a lock.
class ProgrammableStorage final : public tolvane::TolvaneAccountDataStorage {
public:
    void setData(const QByteArray& data, const QString& key) override
    {
        const std::lock_guard hold(m_lock);
        ++writes;
        if (failWrites && key == tolvane::KeychainStorage::Keys::session)
            throw tolvane::TolvaneError::keychainFailure(tolvane::KeychainStorage::statusNoSecretService);
        // A copy of its own, as a keyring keeps: the writer wipes its bytes after the call, and a value shared with
        // it would leave that to a reference count inside QtCore that ThreadSanitizer cannot see.
        m_items.setData(QByteArray(data.constData(), data.size()), key);
    }
    ReadResult readData(const QString& key) const override
    {
        const std::lock_guard hold(m_lock);
        if (failingReads.contains(key))
            return {ReadStatus::failed, {}};
        return m_items.readData(key);
    }
    void deleteData(const QString& key) override
    {
        try {
            deleteDataReporting(key);
        } catch (const tolvane::TolvaneError&) {
        }
    }
    void deleteDataReporting(const QString& key) override
    {
        const std::lock_guard hold(m_lock);
        if (key == tolvane::KeychainStorage::Keys::session) {
            ++sessionDeletes;
            if (failingDeletes > 0) {
                --failingDeletes;
                throw tolvane::TolvaneError::keychainFailure(tolvane::KeychainStorage::statusLocked);
            }
        }
        m_items.deleteData(key);
    }

    std::optional<tolvane::StoredSession> session() const
    {
        const std::lock_guard hold(m_lock);
        return m_items.getJSON<tolvane::StoredSession>(tolvane::KeychainStorage::Keys::session);
    }
    std::optional<QByteArray> sessionBytes() const
    {
        const std::lock_guard hold(m_lock);
        return m_items.getData(tolvane::KeychainStorage::Keys::session);
    }
    void putSession(const tolvane::StoredSession& session)
    {
        const std::lock_guard hold(m_lock);
        m_items.setJSON(session, tolvane::KeychainStorage::Keys::session);
    }
    void putSessionBytes(const QByteArray& bytes)
    {
        const std::lock_guard hold(m_lock);
        m_items.setData(bytes, tolvane::KeychainStorage::Keys::session);
    }

    bool failWrites = false;
    QStringList failingReads; // reads of these keys fail, as in a locked collection
    int failingDeletes = 0; // this many session deletes fail
    int writes = 0;
    int sessionDeletes = 0;

private:
    mutable std::mutex m_lock;
    tolvane::InMemoryStorage m_items;
};

// Answers like the real transport's size cap, over the reference service in process.
class CappedTransport final : public platform::HttpTransport {
public:
    explicit CappedTransport(std::shared_ptr<testsupport::ReferenceServiceTransport> inner)
        : inner(std::move(inner))
    {
    }
    QCoro::Task<platform::HttpReply> send(platform::HttpRequest request, platform::CancelToken cancel = {}) override
    {
        const qint64 cap = request.maxReplyBytes;
        auto sending = inner->send(std::move(request), cancel);
        platform::HttpReply reply = co_await sending;
        if (reply.body.size() > cap)
            throw platform::TransportError::ofTransport(platform::TransportError::replyTooLarge);
        co_return reply;
    }
    std::shared_ptr<testsupport::ReferenceServiceTransport> inner;
};

// The browser half, scripted: each authorize call runs `authorizeWith` (which may throw a TolvaneError).
class FakeBrowserDriver final : public tolvane::BrowserSignInDriver {
public:
    struct Script {
        std::function<tolvane::OAuthAuthorizationResult(std::optional<ProviderHint>)> authorizeWith;
        int windowCalls = 0;
        int systemBrowserCalls = 0;
        std::optional<ProviderHint> lastHint;
        QList<QUrl> resumed;
        bool resumeAnswer = false;
        int cancels = 0;
    };
    explicit FakeBrowserDriver(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    QCoro::Task<tolvane::OAuthAuthorizationResult> authorize(QWindow*, std::optional<ProviderHint> provider) override
    {
        ++m_script->windowCalls;
        co_return run(provider);
    }
    QCoro::Task<tolvane::OAuthAuthorizationResult> authorizeViaSystemBrowser(std::optional<ProviderHint> provider) override
    {
        ++m_script->systemBrowserCalls;
        co_return run(provider);
    }
    bool resume(const QUrl& url) override
    {
        m_script->resumed.append(url);
        return m_script->resumeAnswer;
    }
    bool cancelInFlight() override
    {
        ++m_script->cancels;
        return false;
    }

private:
    tolvane::OAuthAuthorizationResult run(std::optional<ProviderHint> provider)
    {
        m_script->lastHint = provider;
        return m_script->authorizeWith(provider);
    }
    std::shared_ptr<Script> m_script;
};

// A scripted Sign in with Apple sheet; counts the drivers made.
class FakeAppleDriver final : public tolvane::AppleSignInDriver {
public:
    explicit FakeAppleDriver(std::function<AppleAuthorization()> outcome)
        : m_outcome(std::move(outcome))
    {
    }
    bool isAvailable() const override { return true; }
    QCoro::Task<AppleAuthorization> authorize(QWindow*) override { co_return m_outcome(); }

private:
    std::function<AppleAuthorization()> m_outcome;
};

struct LoggedEvent {
    tolvane::TolvaneLogLevel level;
    QString event;
    QMap<QString, QString> fields;
};

// A manager over the reference service's core in process, an in-memory storage and the core's fake clock.
class ManagerFixture : public identitytest::IdentityFixture {
protected:
    void SetUp() override
    {
        IdentityFixture::SetUp();
        serviceTransport = std::make_shared<testsupport::ReferenceServiceTransport>(*core);
        transport = std::make_shared<CappedTransport>(serviceTransport);
        useApprovingBrowser();
    }

    // A browser in which the user approves at the service's sign-in page.
    void useApprovingBrowser()
    {
        browser = std::make_shared<FakeBrowserDriver::Script>();
        browser->authorizeWith = [this](std::optional<FakeBrowserDriver::ProviderHint>) {
            return tolvane::OAuthAuthorizationResult {QString::fromLatin1(approvedCode()),
                                                      QString::fromLatin1(kVerifier), QStringLiteral("st-1")};
        };
    }

    tolvane::TolvaneConfig config() const
    {
        tolvane::TolvaneConfig value;
        value.authorityURL = QUrl(QString::fromLatin1(identitytest::kOrigin));
        value.identityURL = QUrl(QString::fromLatin1(identitytest::kOrigin));
        value.appSlug = QStringLiteral("vostrand");
        value.clientID = QStringLiteral("vostrand");
        value.clientVersion = QStringLiteral("2.1.6");
        value.libVersion = QStringLiteral("0.9.2");
        value.redirectURI = QUrl(QStringLiteral("vostrand://auth/callback"));
        value.preferredScheme = tolvane::AuthScheme::systemBrowser;
        value.scopes = {QStringLiteral("tolvane.account")};
        value.urlSession = transport;
        value.installID = QStringLiteral("dev_install");
        value.logger = [log = logged](tolvane::TolvaneLogLevel level, const QString& event,
                                      const QMap<QString, QString>& fields) {
            log->push_back({level, event, fields});
        };
        return value;
    }

    TolvaneAccountManager::Dependencies dependencies()
    {
        TolvaneAccountManager::Dependencies value;
        value.storage = storage;
        value.clock = sharedClock;
        value.browserDriver = [script = browser](const tolvane::TolvaneConfig&) {
            return std::make_unique<FakeBrowserDriver>(script);
        };
        value.appleDriver = [this](const tolvane::TolvaneConfig&) -> std::unique_ptr<tolvane::AppleSignInDriver> {
            ++appleDriversMade;
            return std::make_unique<FakeAppleDriver>(appleOutcome);
        };
        return value;
    }

    std::unique_ptr<TolvaneAccountManager> makeManager(tolvane::TolvaneConfig value)
    {
        auto made = std::make_unique<TolvaneAccountManager>(std::move(value), dependencies());
        subscription = made->onStateChange([this](const State& state) { states.push_back(state); });
        states.clear();
        return made;
    }
    std::unique_ptr<TolvaneAccountManager> makeManager() { return makeManager(config()); }

    // A session issued by the service through the browser flow, bound to the manager's device key.
    tolvane::TolvaneAccount signInThrough(TolvaneAccountManager& manager)
    {
        return testsupport::waitFor(manager.signIn(nullptr, std::nullopt));
    }

    QList<platform::HttpRequest> requestsTo(const QString& path) const
    {
        QList<platform::HttpRequest> matching;
        for (const auto& request : serviceTransport->requests()) {
            if (request.url.path() == path)
                matching.append(request);
        }
        return matching;
    }

    static identity::ResponseOverride answerWith(int status, QByteArray body = {})
    {
        identity::ResponseOverride value;
        value.status = status;
        value.body = std::move(body);
        return value;
    }

    static QJsonObject bodyOf(const platform::HttpRequest& request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    tolvane::StoredSession storedSession(const QString& tas, std::optional<QString> refreshToken,
                                         platform::Clock::TimePoint expiresAt) const
    {
        return tolvane::StoredSession {tas,
                                       std::move(refreshToken),
                                       expiresAt,
                                       tolvane::TolvaneAccount {{QStringLiteral("ta_stored")},
                                                                QStringLiteral("stored@example.org"),
                                                                std::nullopt},
                                       QStringLiteral("vostrand"),
                                       clock.now()};
    }

    std::shared_ptr<testsupport::ReferenceServiceTransport> serviceTransport;
    std::shared_ptr<CappedTransport> transport;
    std::shared_ptr<ProgrammableStorage> storage = std::make_shared<ProgrammableStorage>();
    std::shared_ptr<FakeBrowserDriver::Script> browser;
    std::function<tolvane::AppleSignInDriver::AppleAuthorization()> appleOutcome;
    int appleDriversMade = 0;
    std::shared_ptr<std::vector<LoggedEvent>> logged = std::make_shared<std::vector<LoggedEvent>>();
    std::vector<State> states;
    std::unique_ptr<TolvaneAccountManager::StateSubscription> subscription;
};

} // namespace signintest
