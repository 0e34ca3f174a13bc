#include "Vostrand/shell/DesktopBrowserLauncher.h"

#include <gtest/gtest.h>

using vostrand::DesktopBrowserLauncher;

namespace {

class RecordingBrowserOpener final : public vostrand::UrlOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

TEST(DesktopBrowserLauncher, OpensOnlyWebPagesAndReportsTheDesktopsAnswer)
{
    RecordingBrowserOpener opener;
    DesktopBrowserLauncher launcher(opener);
    const QUrl page("https://auth.example.org/authorize?state=s");
    EXPECT_TRUE(launcher.open(page));
    EXPECT_TRUE(launcher.open(QUrl("http://127.0.0.1:27390/authorize")));
    EXPECT_FALSE(launcher.open(QUrl("vostrand://auth/callback?code=x")));
    EXPECT_FALSE(launcher.open(QUrl("file:///etc/passwd")));
    EXPECT_FALSE(launcher.open(QUrl()));
    EXPECT_EQ(opener.opened, (QList<QUrl> {page, QUrl("http://127.0.0.1:27390/authorize")}));

    opener.answer = false; // no browser on this desktop
    EXPECT_FALSE(launcher.open(page));
}

} // namespace
