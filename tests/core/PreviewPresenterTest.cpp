/*
 * Tests how the presenter turns requests into window calls and loads, with both ends replaced: a
 * surface that records its calls and loads that finish when the test says so. A request takes
 * effect only when events are processed, so tests call present, then processEvents, then look at
 * the calls and the started loads. The last test uses the real window and the presenter's default
 * loading, and looks at the pixels drawn.
 */
#include "Vostrand/core/PreviewLoader.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/PreviewSurface.h"
#include "Vostrand/core/QmlPreviewSurface.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QPromise>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

using namespace vostrand;

namespace {

// Keeps visible up to date as well as recording, because the presenter's choice between show and
// reload depends on it.
struct FakeSurface final : PreviewSurface {
    bool isVisible() const override { return visible; }
    void showAndActivate() override
    {
        visible = true;
        calls.push_back("show");
    }
    void reload() override { calls.push_back("reload"); }
    void hide() override
    {
        visible = false;
        calls.push_back("hide");
    }
    bool visible = false;
    std::vector<std::string> calls;
};

// Loads finish only when the test says so.
struct ManualLoads {
    PreviewPresenter::LoadRunner runner()
    {
        return [this](const QByteArray& path) {
            auto promise = std::make_shared<QPromise<PreviewContent>>();
            promise->start();
            // A second load of the same path replaces the first here, and a QPromise destroyed
            // unfinished cancels its future.
            pending[path] = promise;
            started.push_back(path);
            return promise->future();
        };
    }
    void finish(const QByteArray& path, PreviewContent::Kind kind)
    {
        // Throws if no load of this path is pending, so finishing one twice or before it started
        // fails the test.
        auto promise = pending.at(path);
        PreviewContent content;
        content.path = path;
        content.kind = kind;
        promise->addResult(content);
        promise->finish();
        pending.erase(path);
        // Lets the presenter react to the finished future before this returns, so callers can
        // check its state at once.
        QCoreApplication::processEvents();
    }
    std::map<QByteArray, std::shared_ptr<QPromise<PreviewContent>>> pending;
    std::vector<QByteArray> started;
};

class PreviewPresenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<FakeSurface>();
        // The plain pointer is taken before ownership moves to the presenter and is good only
        // while the presenter keeps this surface.
        surface = owned.get();
        presenter.setSurface(std::move(owned));
        presenter.setLoadRunner(loads.runner());
    }
    PreviewPresenter presenter;
    FakeSurface* surface = nullptr;
    ManualLoads loads;
};

} // namespace

TEST_F(PreviewPresenterTest, RequestsOfOneTurnShowTheLastOnceAndLater)
{
    EXPECT_EQ(presenter.itemCount(), 0);
    // An index without an item, be it past the end or negative, gives /dev/null and not an empty
    // path.
    EXPECT_EQ(presenter.itemPath(0), QByteArray("/dev/null"));

    presenter.present("/a/A.txt");
    presenter.present("/b/B.txt");
    EXPECT_TRUE(surface->calls.empty()); // never at once
    QCoreApplication::processEvents();
    EXPECT_EQ(surface->calls, std::vector<std::string> {"show"});
    EXPECT_EQ(loads.started, std::vector<QByteArray> {"/b/B.txt"});
    EXPECT_EQ(presenter.itemCount(), 1);
    EXPECT_EQ(presenter.itemPath(0), QByteArray("/b/B.txt"));
    EXPECT_EQ(presenter.itemPath(1), QByteArray("/dev/null"));
    EXPECT_EQ(presenter.itemPath(-1), QByteArray("/dev/null"));
    EXPECT_EQ(presenter.title(), QStringLiteral("B.txt"));
    // No load has been finished in this test, so the item stays at loading.
    EXPECT_EQ(presenter.kindName(), QStringLiteral("loading"));

    // Visible: the content is replaced, the window reloaded.
    presenter.present("/c/C.png");
    QCoreApplication::processEvents();
    EXPECT_EQ(surface->calls, (std::vector<std::string> {"show", "reload"}));

    // Hidden again (closed by the user): shown and activated again.
    presenter.toggle("/c/C.png");
    // No events were processed since the toggle: hiding happens at once, while showing waits for
    // the event loop.
    EXPECT_EQ(surface->calls.back(), "hide");
    presenter.toggle("/d/D");
    QCoreApplication::processEvents();
    EXPECT_EQ(surface->calls.back(), "show");
    EXPECT_EQ(presenter.itemPath(0), QByteArray("/d/D"));
}

TEST_F(PreviewPresenterTest, ALoadOvertakenByANewerRequestIsDropped)
{
    presenter.present("/old");
    QCoreApplication::processEvents();
    presenter.present("/new");
    QCoreApplication::processEvents();
    ASSERT_EQ(loads.started, (std::vector<QByteArray> {"/old", "/new"}));

    loads.finish("/new", PreviewContent::Kind::text);
    // The older load finishes last, so a presenter that took whichever result came latest would
    // end up with the image of /old.
    loads.finish("/old", PreviewContent::Kind::image);
    EXPECT_EQ(presenter.content().path, QByteArray("/new"));
    EXPECT_EQ(presenter.kindName(), QStringLiteral("text"));
}

TEST(PreviewWindow, ShowsEachKindTitledWithTheLastComponent)
{
    testsupport::TempTree tree;
    tree.file("report <b>final.txt", "Line one\nLine <i>two</i>\n");
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(0x06b6d4));
    ASSERT_TRUE(picture.save(QString::fromStdString(tree.path("cyan.png"))));
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);

    PreviewPresenter presenter;
    auto owned = std::make_unique<QmlPreviewSurface>(presenter);
    QmlPreviewSurface* surface = owned.get();
    presenter.setSurface(std::move(owned));

    const std::pair<const char*, const char*> cases[] = {
        {"report <b>final.txt", "text"}, {"cyan.png", "image"}, {"pipe", "facts"}};
    for (const auto& [name, kind] : cases) {
        presenter.present(QByteArray::fromStdString(tree.path(name)));
        // The three cases have different kinds, so the wait cannot be met by what the previous
        // item left behind.
        ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.kindName() == QLatin1String(kind); }, 30000)) << name;
        QQuickWindow* window = surface->window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->title(), QString::fromUtf8(name));
        const QImage shot = window->grabWindow();
        const QString shots = qEnvironmentVariable("VOSTRAND_SHOTS_DIR");
        if (!shots.isEmpty())
            shot.save(shots + QStringLiteral("/14-preview-%1.png").arg(QLatin1String(kind)));
        if (QLatin1String(kind) == QLatin1String("image")) {
            // A QRgb is 0xAARRGGBB, so this is the fill colour 0x06b6d4 at full opacity. The
            // middle of the window must show the picture itself, unblended.
            EXPECT_EQ(shot.pixelColor(window->width() / 2, window->height() / 2).rgb(), 0xff06b6d4);
        }
    }
    presenter.close();
    // Closing only hides the window; the presenter still owns the surface, so the pointer can be
    // used here.
    EXPECT_FALSE(surface->window()->isVisible());
}
