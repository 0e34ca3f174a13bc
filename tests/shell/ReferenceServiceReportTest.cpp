/*
 * Runs the diagnostic uploader and the update check against the reference service instead of
 * canned replies. The upload test signs in through the fixture, sends a report over a transport
 * built on the fixture's core and expects a short code, then a server error once the token is
 * forged. The feed test rewrites the feed file in the service's data folder between checks and
 * reads the results from the recording dialog and the provider's status message.
 */
#include "Platform/NetworkHttpTransport.h"
#include "ReferenceService/IdentityFixture.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/diagnostics/DiagnosticError.h"
#include "Vostrand/diagnostics/DiagnosticUploader.h"
#include "Vostrand/shell/updates/FeedUpdateProvider.h"
#include "Vostrand/shell/updates/UpdateDialog.h"
#include "support/ReferenceServiceThread.h"
#include "support/ReferenceServiceTransport.h"
#include "support/TaskWait.h"

#include <QFile>
#include <QSignalSpy>

using namespace vostrand;

namespace {

class ReportToService : public identitytest::IdentityFixture {};

// Keeps offers and up-to-date notices in one list, so a single comparison covers their order too.
// An offer is answered with false before the call returns, which leaves no answer pending.
struct RecordingDialog final : UpdateDialog {
    QStringList shown;
    void showUpdateAvailable(const QString& version, std::function<void(bool)> done) override
    {
        shown << version;
        done(false);
    }
    void showUpToDate() override { shown << QStringLiteral("up to date"); }
};

} // namespace

TEST_F(ReportToService, AnUploadWithASessionItIssuedGetsAShortCode)
{
    const QJsonObject session = signIn(/*bound=*/true);
    const QString tas = session.value(QStringLiteral("tas")).toString();
    ASSERT_TRUE(tas.startsWith(QStringLiteral("tas_")));

    auto transport = std::make_shared<testsupport::ReferenceServiceTransport>(*core);
    DiagnosticReport::Sources sources;
    sources.version = QStringLiteral("2.1.6");
    sources.osVersion = QStringLiteral("Linux 6.1.0");
    sources.now = std::chrono::system_clock::now();
    sources.ring = {{sources.now, QStringLiteral("warn"), QStringLiteral("scan"), QStringLiteral("slow disk")}};
    DiagnosticUploader uploader({transport, QUrl(QString::fromLatin1(identitytest::kOrigin + "/diagnostics")),
                                 [sources] { return sources; }, {}, {}});
    uploader.setSessionTokenSource([tas] { return tas; });
    // The session is bound to the fixture's key: the upload carries that key's proof, as the app's does.
    uploader.setProofSource([this](const QUrl& htu, const QByteArray& htm, const QString& token) {
        // A DPoP proof is tied to one method, URL and access token, so these come from the
        // arguments of each call.
        testsupport::DpopProofSigner::Claims claims;
        claims.method = htm;
        claims.url = htu.toEncoded();
        claims.accessToken = token.toLatin1();
        claims.iat = nowSeconds();
        return std::optional<QByteArray>(key.proof(claims));
    });
    const QString code = testsupport::waitFor(uploader.uploadManual());
    EXPECT_FALSE(code.isEmpty());
    EXPECT_LE(code.size(), DiagnosticUploader::maxCodeLength);

    // Only the token changes: the proof source stays set and signs for the forged token with the
    // same key.
    uploader.setSessionTokenSource([] { return QStringLiteral("tas_forged"); });
    try {
        testsupport::waitFor(uploader.uploadManual());
        ADD_FAILURE() << "a forged token was accepted";
    } catch (const DiagnosticError& error) {
        EXPECT_EQ(error.kind(), DiagnosticError::Kind::server);
    }
}

TEST(ReportToServiceFeed, TheFeedItServesDrivesTheCheck)
{
    testsupport::ReferenceServiceThread service;
    // Each call replaces the whole feed, and the items go in verbatim, so broken XML can be passed
    // as well. A failed ASSERT_TRUE leaves only this lambda, not the test.
    const auto writeFeed = [&](const QByteArray& items) {
        QFile file(service.dataFolder() + QStringLiteral("/update-feed.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:vostrand=\"urn:vostrand:update-feed:1\">"
                   "<channel><title>Vostrand</title>" + items + "</channel></rss>");
    };
    const QByteArray beta = "<item><link>https://vostrand.example/r/2.3.0</link>"
                            "<vostrand:version>2.3.0</vostrand:version><vostrand:channel>beta</vostrand:channel></item>";
    const QByteArray stable = "<item><link>https://vostrand.example/r/2.2.0</link>"
                              "<vostrand:version>2.2.0</vostrand:version>"
                              "<vostrand:displayVersion>2.2</vostrand:displayVersion></item>";

    // Declared before the provider, which is given pointers to the store and the dialog, so they
    // outlive it.
    QTemporaryDir folder;
    SettingsStore store(folder.filePath(QStringLiteral("settings.json")));
    RecordingDialog dialog;
    FeedUpdateProvider provider({service.transport(),
                                 QString::fromLatin1(service.origin() + "/update-feed.xml"), QStringLiteral("local"),
                                 &store, QStringLiteral("2.1.6"), &dialog, nullptr});
    const auto check = [&] {
        // The spy has to be connected before the check starts, or an early checkFinished would be
        // missed.
        QSignalSpy finished(&provider, &FeedUpdateProvider::checkFinished);
        provider.checkForUpdates();
        EXPECT_TRUE(finished.wait(10000));
    };

    // With beta off the first check offers 2.2, the display version of 2.2.0. With beta on the
    // second offers 2.3.0, which has no display version. The empty feed then gives the up-to-date
    // notice.
    writeFeed(stable + beta);
    check();
    store.setValue(SettingsKeys::updatesBetaEnabled, true);
    check();
    writeFeed({});
    check();
    EXPECT_EQ(dialog.shown, (QStringList{"2.2", "2.3.0", "up to date"}));
    EXPECT_EQ(provider.statusMessage(), "");

    // The unclosed item makes the document malformed; the good feed after it must clear the error
    // message.
    writeFeed("<item><link>");
    check();
    EXPECT_EQ(provider.statusMessage(), "Update check failed: The update feed is not well-formed XML.");
    writeFeed(stable);
    check();
    EXPECT_EQ(provider.statusMessage(), "");
}
