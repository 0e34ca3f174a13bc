/*
 * Checks which addresses the account, privacy and about models pass to the URL opener, both with
 * good link settings and with malformed ones.
 */
#include "SettingsFixture.h"

using namespace vostrand;
using namespace settingstest;

TEST(SettingsLinks, TheRowsOpenTheirPagesThroughTheOpener)
{
    SettingsWorld world;
    world.models->account().openAccountPage();
    PrivacyTabModel& privacy = world.models->privacy();
    privacy.openContactPage();
    privacy.openIssueReport();
    privacy.openPrivacyPolicy();
    privacy.openTerms();
    world.models->about().openWebsite();
    QStringList opened;
    // Fully encoded, so a space in the mail subject is compared as %20.
    for (const QUrl& url : world.opener.opened)
        opened << url.toString(QUrl::FullyEncoded);
    EXPECT_EQ(opened, (QStringList{"https://vostrand.example/account",
                                   "https://vostrand.example/contact?app=vostrand&platform=linux",
                                   "mailto:support@vostrand.example?subject=Vostrand%20bug%20report%20(Linux)",
                                   "https://vostrand.example/privacy/vostrand", "https://vostrand.example/terms/vostrand",
                                   "https://vostrand.example"}));
}

TEST(SettingsLinks, BadBuildSettingsOpenNothing)
{
    SettingsWorld world;
    SettingsModels::Services services{world.settings, world.log, world.opener};
    // The first value has no scheme or host to open; the second would slip an extra recipient into
    // the mail link through its query.
    services.links = {QUrl(QStringLiteral("not a url")), QStringLiteral("a@b.example?cc=c@d.example")};
    // Built separately because the world's models already hold good links. It shares the world's
    // opener, so an opened address would still be recorded there.
    SettingsModels models(services);
    models.account().openAccountPage();
    models.privacy().openIssueReport();
    models.about().openWebsite();
    EXPECT_TRUE(world.opener.opened.isEmpty());
}
