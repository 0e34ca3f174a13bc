#include "TolvaneAccount/session/TolvaneAccountLibrary.h"
#include "TolvaneAccount/session/TolvaneConfig.h"
#include "TolvaneAccount/session/TolvaneLog.h"
#include "TolvaneAccount/session/TolvaneRedaction.h"

#include <QNetworkReply>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tolvane;
using Fields = TolvaneRedaction::Fields;

TEST(TolvaneRedaction, EndpointKeepsNoQueryFragmentOrUserInfo)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] {
        {"/api/app-sessions/refresh?x=1#y", "/api/app-sessions/refresh"},
        {"/a#b?c", "/a"},
        {"?only", ""},
        {"", ""},
        {"/plain/path", "/plain/path"},
        {"https://id.example/api/x?token=secret", "https://id.example/api/x"},
        {"https://id.example/cb#access_token=secret", "https://id.example/cb"},
        {"https://user:secret@id.example/x?t", "https://id.example/x"},
        {"https://user:se@cret@id.example/x", "https://id.example/x"},
        {"https://id.example?code=secret", "https://id.example"},
        {"https://secret@id.example", "https://id.example"},
        {"/path/with@sign", "/path/with@sign"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const QString out = TolvaneRedaction::endpoint(QString::fromLatin1(c.in));
        EXPECT_EQ(out, QString::fromLatin1(c.out));
        EXPECT_FALSE(out.contains(u"secret"));
    }
}

TEST(TolvaneRedaction, DecodeAndTransportFields)
{
    EXPECT_EQ(TolvaneRedaction::decodeFailure(QStringLiteral("/x?y")),
              (Fields {{"endpoint", "/x"}, {"class", "decode"}}));
    EXPECT_EQ(TolvaneRedaction::decodeFailure(QStringLiteral("/x"), QStringLiteral("TasResponse")),
              (Fields {{"endpoint", "/x"}, {"class", "decode"}, {"field", "TasResponse"}}));
    EXPECT_EQ(TolvaneRedaction::decodeFailure(QStringLiteral("/x"), QString()),
              (Fields {{"endpoint", "/x"}, {"class", "decode"}, {"field", ""}}));

    const auto offline = TolvaneRedaction::transportFailure(
        QStringLiteral("https://h/x?code=secret"), platform::TransportError::ofNetwork(QNetworkReply::HostNotFoundError));
    EXPECT_EQ(offline, (Fields {{"endpoint", "https://h/x"},
                                {"class", "transport"},
                                {"error_domain", "QNetworkReply"},
                                {"error_code", "3"},
                                {"url_error", "3"}}));
    const auto tooLarge = TolvaneRedaction::transportFailure(
        QStringLiteral("/x"), platform::TransportError::ofTransport(platform::TransportError::replyTooLarge));
    EXPECT_EQ(tooLarge, (Fields {{"endpoint", "/x"},
                                 {"class", "transport"},
                                 {"error_domain", "HttpTransport"},
                                 {"error_code", "2"}}));
}

TEST(TolvaneLog, DeliversToTheLoggerAndSwallowsWhatItThrows)
{
    int calls = 0;
    TolvaneConfig::Logger throwing = [&](TolvaneLogLevel level, const QString& event, const QMap<QString, QString>& f) {
        ++calls;
        EXPECT_EQ(level, TolvaneLogLevel::warning);
        EXPECT_EQ(event, u"request_decode_failed");
        EXPECT_EQ(f.value("class"), u"decode");
        throw std::runtime_error("logger failed");
    };
    EXPECT_NO_THROW(emitLog(throwing, TolvaneLogLevel::warning, QStringLiteral("request_decode_failed"),
                            TolvaneRedaction::decodeFailure(QStringLiteral("/x"))));
    EXPECT_EQ(calls, 1);
    EXPECT_NO_THROW(emitLog({}, TolvaneLogLevel::error, QStringLiteral("dropped")));
}

TEST(TolvaneConfig, AutoInstallIdAsksTheSourceOnlyWhenAbsent)
{
    int asked = 0;
    QString askedSlug;
    const auto source = [&](const QString& slug) {
        ++asked;
        askedSlug = slug;
        return QStringLiteral("install-%1").arg(asked);
    };
    TolvaneConfig config;
    config.appSlug = QStringLiteral("vostrand");
    config.keychainAccessGroup = QStringLiteral("group");
    config.scopes = {QStringLiteral("openid")};
    config.logger = [](TolvaneLogLevel, const QString&, const QMap<QString, QString>&) {};

    const TolvaneConfig filled = config.withAutoInstallID(source);
    EXPECT_EQ(filled.installID, u"install-1");
    EXPECT_EQ(askedSlug, u"vostrand");
    EXPECT_EQ(filled.scopes, config.scopes);
    EXPECT_EQ(filled.keychainAccessGroup, config.keychainAccessGroup);
    EXPECT_TRUE(filled.logger);

    EXPECT_EQ(filled.withAutoInstallID(source).installID, u"install-1");
    config.installID = QString();
    EXPECT_EQ(config.withAutoInstallID(source).installID, QString());
    EXPECT_EQ(asked, 1);
}

TEST(TolvaneConfig, SecureEndpoints)
{
    const struct {
        const char* url;
        bool secure;
    } cases[] {
        {"https://id.example/api", true},
        {"https://127.0.0.1:8443/", true},
        {"http://127.0.0.1:27390/api", true},
        {"http://[::1]:27390/api", true},
        {"http://localhost:27390/api", false},
        {"http://127.0.0.2/", false},
        {"http://id.example/api", false},
        {"ftp://id.example/", false},
        {"file:///etc/passwd", false},
        {"/relative/path", false},
        {"", false},
        {"https://", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(TolvaneConfig::isSecureEndpoint(QUrl(QString::fromLatin1(c.url))), c.secure);
    }
}

TEST(TolvaneAccountLibrary, VersionLine)
{
    EXPECT_EQ(TolvaneAccountLibrary::versionLine(QStringLiteral("2.1.6")), u"TolvaneAccount/0.9.2 (2.1.6)");
    EXPECT_EQ(TolvaneAccountLibrary::versionLine(QString()), u"TolvaneAccount/0.9.2 ()");
}
