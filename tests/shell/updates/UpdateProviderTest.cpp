/*
 * Checks the update feed's parser, the choice of the newest version, and the provider that fetches
 * the feed and reports the result. Replies are queued on a scripted transport before a check
 * starts; the provider then parses the reply and ends at a recording dialog, a recording URL
 * opener, the status line or the settings store, where the tests look. Checks asked for by the
 * user go through `check`, automatic ones through `advance`, which moves a fake clock and manual
 * timers by the same amount. The last check time and last known version are in the store, so they
 * carry over from one provider to the next within a test.
 */
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/shell/updates/FeedUpdateProvider.h"
#include "Vostrand/shell/updates/UpdateDialog.h"
#include "support/EventRecorder.h"
#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace vostrand;
using testsupport::ScriptedHttpTransport;

namespace {

// The texts go in unescaped, so they must already be valid XML content. A null channel or display
// version leaves its element out, while an empty string would write an empty element.
QByteArray item(const char* version, const char* link, const char* channel = nullptr, const char* display = nullptr)
{
    QByteArray xml = QByteArray("<item><title>Vostrand</title><link>") + link + "</link><vostrand:version>" +
                     version + "</vostrand:version>";
    if (display)
        xml += QByteArray("<vostrand:displayVersion>") + display + "</vostrand:displayVersion>";
    if (channel)
        xml += QByteArray("<vostrand:channel>") + channel + "</vostrand:channel>";
    return xml + "</item>";
}

// The root declares the `vostrand` prefix that the items use; without it a namespace-aware reader
// refuses them. Empty `items` give a valid feed that offers nothing.
QByteArray feed(const QByteArray& items)
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:vostrand=\"urn:vostrand:update-feed:1\"><channel>"
           "<title>Vostrand</title>" + items + "</channel></rss>";
}

struct RecordingDialog final : UpdateDialog {
    QStringList shown;
    bool open = true;
    void showUpdateAvailable(const QString& version, std::function<void(bool)> done) override
    {
        shown << QStringLiteral("Vostrand %1 is available").arg(version);
        // Answers at once with `open`, so a check that finds a version runs to its end without a
        // user.
        done(open);
    }
    void showUpToDate() override { shown << QStringLiteral("Vostrand is up to date."); }
};

struct RecordingOpener final : UrlOpener {
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
};

struct UpdateProviderFixture : ::testing::Test {
    testsupport::TempTree tree;
    // Member initialisers run in declaration order, so `tree` must stay above this line.
    SettingsStore store{QString::fromStdString(tree.path("settings.json"))};
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    RecordingDialog dialog;
    RecordingOpener opener;
    testsupport::EventRecorder recorder;

    std::unique_ptr<FeedUpdateProvider> make(QString url = QStringLiteral("https://id.example/update-feed.xml"),
                                             QString key = QStringLiteral("local"),
                                             QString version = QStringLiteral("2.1.6"))
    {
        // The dialog, opener and store are passed as plain pointers into the fixture, so the
        // provider must be gone before the fixture is.
        return std::make_unique<FeedUpdateProvider>(
            FeedUpdateProvider::Dependencies{.transport = transport,
                                             .feedUrl = url,
                                             .feedKey = key,
                                             .store = &store,
                                             .currentVersion = version,
                                             .dialog = &dialog,
                                             .urlOpener = &opener,
                                             .track = recorder.tracker()});
    }

    // Runs one user check to its end. The assertion leaves this helper alone and not the calling
    // test, which goes on to its own checks after a timeout.
    void check(FeedUpdateProvider& provider)
    {
        // Connected before the check starts, because a check refused early may finish inside the
        // call and its signal would be missed.
        QSignalSpy finished(&provider, &FeedUpdateProvider::checkFinished);
        provider.checkForUpdates();
        if (finished.isEmpty()) {
            EXPECT_FALSE(provider.canCheckForUpdates()); // no second check while one runs
            ASSERT_TRUE(finished.wait(5000));
        }
    }
};

} // namespace

TEST(UpdateFeed, ParsesItemsAndRefusesWhatIsNotAFeed)
{
    const auto items = UpdateFeed::parse(feed(item("2.2.0", "https://example.org/r/2.2.0", nullptr, "2.2") +
                                              item("2.3.0", "https://example.org/r/2.3.0", "beta") +
                                              item("9.0.0", "http://example.org/plain") +   // not https
                                              item("9.1.0", "javascript:alert(1)") +        // not https
                                              item("", "https://example.org/none") +       // no version
                                              item("3.0.0-rc1", "https://example.org/rc"))); // unordered text
    ASSERT_TRUE(items);
    // Two of the six items are kept: a bad link, an empty version or trailing text in the version
    // drops that item and not the whole feed.
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0], (UpdateFeed::Item{QVersionNumber(2, 2, 0), "2.2", "", QUrl("https://example.org/r/2.2.0")}));
    EXPECT_EQ((*items)[1].channel, "beta");
    // Without a display version the version itself is shown.
    EXPECT_EQ((*items)[1].displayVersion, "2.3.0");

    // Nested entities: `b` repeats the ten characters of `a` ten times, so the link would grow to
    // 100. The parser has to refuse the document.
    const QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\">"
                            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><rss><channel><item><link>&b;</link>"
                            "</item></channel></rss>";
    for (const QByteArray& bad : {bomb, QByteArray("<html><body>hi</body></html>"), QByteArray("<rss><channel>"),
                                  QByteArray(""), QByteArray("<rss>&undefined;</rss>")}) {
        QString reason;
        EXPECT_FALSE(UpdateFeed::parse(bad, &reason)) << bad.toStdString();
        EXPECT_FALSE(reason.isEmpty());
    }
}

TEST(UpdateFeed, NewestApplicableFollowsTheChannels)
{
    const std::vector<UpdateFeed::Item> items{
        {QVersionNumber(2, 1, 6), "2.1.6", "", QUrl("https://e.org/a")},
        {QVersionNumber(2, 2, 0), "2.2", "", QUrl("https://e.org/b")},
        {QVersionNumber(2, 3, 0), "2.3 beta", "beta", QUrl("https://e.org/c")},
        {QVersionNumber(2, 4, 0), "2.4 nightly", "nightly", QUrl("https://e.org/d")},
    };
    const QVersionNumber current(2, 1, 6);
    EXPECT_EQ(UpdateFeed::newestApplicable(items, current, {})->displayVersion, "2.2");
    // Naming a channel adds its items to those without one, and the highest version wins: 2.3.0
    // beats 2.2.0, while 2.4.0 stays out because "nightly" is not named.
    EXPECT_EQ(UpdateFeed::newestApplicable(items, current, {"beta"})->displayVersion, "2.3 beta");
    // Trailing zeros must not count. QVersionNumber by itself orders 2.2 before 2.2.0, so a plain
    // comparison would offer 2.2.0 to someone who already runs 2.2.
    EXPECT_FALSE(UpdateFeed::newestApplicable(items, QVersionNumber(2, 2), {}));
    EXPECT_FALSE(UpdateFeed::newestApplicable(items, QVersionNumber({2, 2, 0, 0}), {}));
}

TEST_F(UpdateProviderFixture, UsableOnlyWithAFeedAndARealKey)
{
    struct Case {
        const char* url;
        const char* key;
        bool usable;
    };
    // Spaces around a value do not count: a blank address or key is the same as none, and "
    // REPLACE_x " is still seen as a placeholder.
    for (const Case& c : {Case{"https://f", "k", true}, Case{"", "k", false}, Case{"   ", "k", false},
                          Case{"https://f", "", false}, Case{"https://f", " \n", false},
                          Case{"https://f", "REPLACE_ME", false}, Case{"https://f", " REPLACE_x ", false}}) {
        auto provider = make(QString::fromUtf8(c.url), QString::fromUtf8(c.key));
        EXPECT_EQ(provider->canCheckForUpdates(), c.usable) << c.url << '|' << c.key;
        // Asking anyway must not send a request; the empty request list below proves it for all
        // the unusable cases.
        if (!c.usable)
            provider->checkForUpdates();
    }
    EXPECT_TRUE(transport->requests().isEmpty());
}

TEST_F(UpdateProviderFixture, RecordsAnUpdateOnceAndStoresTheVersion)
{
    // The provider is dropped at once, so the version is compared and stored during construction.
    make(); // first launch: silent
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_EQ(store.value(SettingsKeys::lastKnownVersion), QVariant("2.1.6"));

    make(); // same version: nothing
    EXPECT_TRUE(recorder.events().empty());

    make({}, {}, QStringLiteral("2.2.0")); // the feed need not be usable for this
    const auto events = recorder.events();
    // One upgrade gives two events that carry the same pair of versions under different property
    // names, so both sets of names are checked.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "update_installed");
    EXPECT_EQ(events[0].properties, (QVariantMap{{"from_version", "2.1.6"}, {"to_version", "2.2.0"}}));
    EXPECT_EQ(events[1].name, "app_updated");
    EXPECT_EQ(events[1].properties, (QVariantMap{{"prior_version", "2.1.6"},
                                                 {"current_version", "2.2.0"},
                                                 {"install_channel", "feed"}}));
    // The new version replaces the old one, which is what keeps a further launch of 2.2.0 from
    // reporting the update again.
    EXPECT_EQ(store.value(SettingsKeys::lastKnownVersion), QVariant("2.2.0"));
}

TEST_F(UpdateProviderFixture, CheckTable)
{
    auto provider = make();
    QSignalSpy statusChanges(provider.get(), &UpdateProvider::statusMessageChanged);

    transport->enqueue(ScriptedHttpTransport::reply(200, feed(item("2.2.0", "https://e.org/r/2.2.0", nullptr, "2.2"))));
    check(*provider);
    // The dialog gets the display version "2.2", not the 2.2.0 used for comparing. `open` is still
    // true here, so the release page is opened too.
    EXPECT_EQ(dialog.shown, QStringList{"Vostrand 2.2 is available"});
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl("https://e.org/r/2.2.0")});
    EXPECT_EQ(transport->lastRequest().method, "GET");
    EXPECT_EQ(transport->lastRequest().url, QUrl("https://id.example/update-feed.xml"));
    EXPECT_TRUE(provider->canCheckForUpdates());

    // Beta items only while the switch is on.
    const QByteArray betaFeed = feed(item("2.3.0", "https://e.org/r/2.3.0", "beta"));
    dialog.shown.clear();
    transport->enqueue(ScriptedHttpTransport::reply(200, betaFeed));
    check(*provider);
    EXPECT_EQ(dialog.shown, QStringList{"Vostrand is up to date."});
    // The same provider is used on, so the switch has to be read at each check and not just at
    // construction.
    store.setValue(SettingsKeys::updatesBetaEnabled, true);
    dialog.shown.clear();
    dialog.open = false;
    transport->enqueue(ScriptedHttpTransport::reply(200, betaFeed));
    check(*provider);
    EXPECT_EQ(dialog.shown, QStringList{"Vostrand 2.3.0 is available"});
    EXPECT_EQ(opener.opened.size(), 1); // dismissed: nothing opened
    // The three checks so far succeeded with the status line empty, so there was no change to
    // announce.
    EXPECT_EQ(statusChanges.count(), 0);

    // Failures set the status line; the next answer clears it.
    transport->enqueue(ScriptedHttpTransport::reply(200, "<rss><channel><item>"));
    check(*provider);
    EXPECT_EQ(provider->statusMessage(), "Update check failed: The update feed is not well-formed XML.");
    transport->enqueue(ScriptedHttpTransport::reply(503, "down"));
    check(*provider);
    EXPECT_EQ(provider->statusMessage(), "Update check failed: The update server answered with HTTP 503.");
    transport->enqueue(platform::TransportError::ofNetwork(6));
    check(*provider);
    EXPECT_EQ(provider->statusMessage(),
              "Update check failed: A secure connection to the server could not be made.");
    transport->enqueue(ScriptedHttpTransport::reply(200, feed({})));
    check(*provider);
    EXPECT_EQ(provider->statusMessage(), "");
    // Three different failures and the clearing make four changes.
    EXPECT_EQ(statusChanges.count(), 4);
}

TEST_F(UpdateProviderFixture, PlainHttpFeedsAreRefusedExceptOnLoopback)
{
    auto provider = make(QStringLiteral("http://updates.example/feed.xml"));
    check(*provider);
    // The refusal still ends in `checkFinished`, which `check` waits for, but it comes before the
    // transport is used.
    EXPECT_EQ(provider->statusMessage(), "Update check failed: The update feed's address must use https.");
    EXPECT_TRUE(transport->requests().isEmpty());

    auto loopback = make(QStringLiteral("http://127.0.0.1:27390/update-feed.xml"));
    transport->enqueue(ScriptedHttpTransport::reply(200, feed({})));
    check(*loopback);
    EXPECT_EQ(loopback->statusMessage(), "");
    // Both providers share the transport, so this one request is the loopback provider's.
    EXPECT_EQ(transport->requests().size(), 1);
}

namespace {

// A provider that checks on its own, on a hand-moved clock and timers that move together.
struct AutomaticCheckFixture : UpdateProviderFixture {
    testsupport::FakeClock clock;
    testsupport::ManualOneShotTimers timers;

    std::unique_ptr<FeedUpdateProvider> makeAutomatic()
    {
        // Filled by position up to the URL opener, so the order must match the fields of
        // Dependencies; the event tracker after it is left out. The clock and timers are set by
        // name below.
        FeedUpdateProvider::Dependencies deps{transport, QStringLiteral("https://id.example/update-feed.xml"),
                                              QStringLiteral("local"), &store, QStringLiteral("2.1.6"), &dialog,
                                              &opener};
        deps.clock = &clock;
        deps.timers = timers.factory();
        return std::make_unique<FeedUpdateProvider>(std::move(deps));
    }

    // Moves both on; true when a check ran to its end on the way.
    bool advance(FeedUpdateProvider& provider, std::chrono::milliseconds by)
    {
        QSignalSpy finished(&provider, &FeedUpdateProvider::checkFinished);
        // The clock goes first: a timer that fires in the next line starts a check, and the time
        // stored for it must be the new one.
        clock.advance(by);
        timers.advance(by);
        // No new request means no timer started a check. A request sent by `check` would also be
        // counted here, so tests set `requestsSeen` again after a user's check.
        if (transport->requests().size() == requestsSeen)
            return false;
        requestsSeen = transport->requests().size();
        // The reply may arrive during the timer step or later from the event loop; both count as
        // finished.
        return !finished.isEmpty() || finished.wait(5000);
    }

    // Needs a stored time: the optional is dereferenced without a test, so call it after a check
    // has completed.
    qint64 storedLastCheck() const { return store.value(FeedUpdateProvider::lastCheckedAtKey)->toLongLong(); }
    qint64 nowSeconds() const
    {
        // Whole seconds since the epoch, the unit in which the last check is stored.
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    }

    // Number of requests already accounted for; a larger count in `advance` means a new check.
    qsizetype requestsSeen = 0;
};

} // namespace

TEST_F(AutomaticCheckFixture, ChecksShortlyAfterTheFirstLaunchThenOnceADayQuietly)
{
    using namespace std::chrono_literals;
    auto provider = makeAutomatic();
    QSignalSpy statusChanges(provider.get(), &UpdateProvider::statusMessageChanged);

    // The first check is due 30 seconds after launch: nothing at 29, a request one second later.
    EXPECT_FALSE(advance(*provider, 29s));
    transport->enqueue(ScriptedHttpTransport::reply(200, feed(item("2.1.6", "https://e.org/r/2.1.6"))));
    EXPECT_TRUE(advance(*provider, 1s));
    EXPECT_EQ(storedLastCheck(), nowSeconds());
    EXPECT_TRUE(dialog.shown.isEmpty()) << "no \"up to date\" for a check the user did not ask for";
    EXPECT_TRUE(provider->canCheckForUpdates());

    // Failures stay quiet too: no dialog, the status line untouched.
    EXPECT_FALSE(advance(*provider, 23h + 59min));
    transport->enqueue(ScriptedHttpTransport::reply(503, "down"));
    EXPECT_TRUE(advance(*provider, 1min));
    EXPECT_TRUE(dialog.shown.isEmpty());
    EXPECT_EQ(provider->statusMessage(), "");
    EXPECT_EQ(statusChanges.count(), 0);

    // A newer version is the one thing it shows (the failed check is tried again within the hour).
    dialog.open = false;
    transport->enqueue(ScriptedHttpTransport::reply(200, feed(item("2.2.0", "https://e.org/r/2.2.0", nullptr, "2.2"))));
    EXPECT_TRUE(advance(*provider, 1h));
    EXPECT_EQ(dialog.shown, QStringList{"Vostrand 2.2 is available"});
    // One request at 30 seconds, one a day later that failed, and one an hour after that failure.
    EXPECT_EQ(transport->requests().size(), 3);
}

TEST_F(AutomaticCheckFixture, TheDayCountsFromTheLastCheckOfEitherKind)
{
    using namespace std::chrono_literals;
    // Checked two hours before this launch: the next one is due in 22 hours.
    store.setValue(FeedUpdateProvider::lastCheckedAtKey, nowSeconds() - 2 * 3600);
    auto provider = makeAutomatic();
    // 24 hours less the 2 already past leave 22, tried here as 21 h 59 min without a check and
    // then one minute more.
    EXPECT_FALSE(advance(*provider, 21h + 59min));
    transport->enqueue(ScriptedHttpTransport::reply(200, feed({})));
    EXPECT_TRUE(advance(*provider, 1min));

    // A check the user asks for moves the next automatic one a day on from it.
    EXPECT_FALSE(advance(*provider, 10h));
    transport->enqueue(ScriptedHttpTransport::reply(200, feed({})));
    check(*provider);
    // Counts the user's request as seen, or the next `advance` would take it for an automatic
    // check.
    requestsSeen = transport->requests().size();
    EXPECT_EQ(dialog.shown, QStringList{"Vostrand is up to date."});
    EXPECT_EQ(storedLastCheck(), nowSeconds());
    // These 14 hours and the 10 before make 24 since the last automatic check, but only 14 since
    // the user's. The 10 hours that follow complete the day from the user's check.
    EXPECT_FALSE(advance(*provider, 14h));
    transport->enqueue(ScriptedHttpTransport::reply(200, feed({})));
    EXPECT_TRUE(advance(*provider, 10h));

    // A last check "in the future" (the clock was set back) waits one day, not until then.
    store.setValue(FeedUpdateProvider::lastCheckedAtKey, nowSeconds() + 30 * 24 * 3600);
    auto later = makeAutomatic();
    // Dropped before time moves, so that a request seen below can come only from `later`.
    provider.reset();
    EXPECT_FALSE(advance(*later, 23h));
    transport->enqueue(ScriptedHttpTransport::reply(200, feed({})));
    EXPECT_TRUE(advance(*later, 1h));
}

TEST_F(AutomaticCheckFixture, OnlyACompletedCheckCountsAndAFailedOneIsRetried)
{
    using namespace std::chrono_literals;
    auto provider = makeAutomatic();
    transport->enqueue(ScriptedHttpTransport::reply(503, "down"));
    EXPECT_TRUE(advance(*provider, 30s));
    EXPECT_FALSE(store.value(FeedUpdateProvider::lastCheckedAtKey)) << "a failed check is not the day's";

    // The next launch checks at once again.
    provider.reset();
    provider = makeAutomatic();
    transport->enqueue(platform::TransportError::ofTransport(platform::TransportError::timedOut));
    // With no completed check stored, a new launch waits the usual 30 seconds and not the hour
    // that a retry within one run takes.
    EXPECT_TRUE(advance(*provider, 30s));
    EXPECT_FALSE(store.value(FeedUpdateProvider::lastCheckedAtKey));

    // The same run tries again after an hour, and that answer is the day's.
    EXPECT_FALSE(advance(*provider, 59min));
    transport->enqueue(ScriptedHttpTransport::reply(200, feed({})));
    EXPECT_TRUE(advance(*provider, 1min));
    EXPECT_EQ(storedLastCheck(), nowSeconds());

    // A user's check that fails does not move the day either.
    const qint64 completed = storedLastCheck();
    EXPECT_FALSE(advance(*provider, 5h));
    transport->enqueue(ScriptedHttpTransport::reply(500, "oops"));
    check(*provider);
    requestsSeen = transport->requests().size();
    // Five hours have passed since the completed check, so a failed check that stored its time
    // would show here.
    EXPECT_EQ(storedLastCheck(), completed);
    // Two failed automatic checks, the completed one and the user's failed one.
    EXPECT_EQ(transport->requests().size(), 4);
}

TEST_F(AutomaticCheckFixture, NothingRunsOnItsOwnWithoutAUsableFeed)
{
    using namespace std::chrono_literals;
    FeedUpdateProvider::Dependencies deps{transport, QString(), QStringLiteral("local"), &store,
                                          QStringLiteral("2.1.6"), &dialog, &opener};
    deps.clock = &clock;
    deps.timers = timers.factory();
    FeedUpdateProvider provider(std::move(deps));
    // No timer is even armed, which is stricter than one that fires and then finds no feed.
    EXPECT_EQ(timers.pending(), 0);
    EXPECT_FALSE(advance(provider, 48h));
    EXPECT_TRUE(transport->requests().isEmpty());
}

// The quit's first step: no check starts on its own any more, also when one under way ends and would schedule the
// next.
TEST_F(AutomaticCheckFixture, AfterTheQuitsFirstStepNoCheckStartsOnItsOwn)
{
    using namespace std::chrono_literals;
    auto provider = makeAutomatic();
    provider->stopForQuit();
    // Stopping cancels the timer that was waiting for the first check.
    EXPECT_EQ(timers.pending(), 0);
    EXPECT_FALSE(advance(*provider, 48h));

    // A check under way finishes; its end arms nothing.
    auto checking = makeAutomatic();
    transport->enqueue(ScriptedHttpTransport::reply(503, "down"));
    QSignalSpy finished(checking.get(), &FeedUpdateProvider::checkFinished);
    // Moved by hand and not through `advance`, which would wait for the check to end; the stop has
    // to come before that wait.
    clock.advance(30s);
    timers.advance(30s);
    checking->stopForQuit();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
    // A 503 would otherwise arm a retry for an hour later.
    EXPECT_EQ(timers.pending(), 0);
    // The single request is from `checking`; the provider stopped first never sent one.
    EXPECT_EQ(transport->requests().size(), 1);
}
