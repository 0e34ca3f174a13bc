// The app's own registration as the handler of vostrand: links: which handler it replaces (none, a stale one) and
// which it leaves alone (its own, another existing program's), over a temporary applications folder and a scripted
// xdg-mime.
#include "Vostrand/shell/UrlHandlerRegistration.h"
#include "support/TempTree.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using vostrand::UrlHandlerRegistration;
using Outcome = UrlHandlerRegistration::Outcome;

namespace {

void writeEntry(const QString& path, const QString& exec)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(("[Desktop Entry]\nType=Application\nName=Some\nExec=" + exec + "\n").toUtf8());
}

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(UrlHandlerRegistration, ReplacesNoneOrAStaleHandlerAndLeavesOursAndAnotherProgramsAlone)
{
    struct Case {
        const char* name;
        QString registered;                       // what xdg-mime answers before
        std::function<void(const QString& apps, const QString& system, const QString& self)> prepare;
        Outcome outcome;
    };
    const Case cases[] = {
        {"none", QString(), [](const QString&, const QString&, const QString&) {}, Outcome::registered},
        {"stale: our entry names a deleted binary", "vostrand.desktop",
         [](const QString& apps, const QString&, const QString&) {
             writeEntry(apps + "/vostrand.desktop", "\"/gone/build/bin/vostrand\" %u");
         },
         Outcome::registered},
        {"stale: another entry that is gone", "other.desktop", [](const QString&, const QString&, const QString&) {},
         Outcome::registered},
        {"stale: another entry whose program is gone", "other.desktop",
         [](const QString&, const QString& system, const QString&) {
             writeEntry(system + "/other.desktop", "no-such-program-of-vostrand-tests %u");
         },
         Outcome::registered},
        {"ours", "vostrand.desktop",
         [](const QString& apps, const QString&, const QString& self) {
             QFile::remove(apps + "/vostrand.desktop");
             QFile file(apps + "/vostrand.desktop");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(UrlHandlerRegistration::entryFor(self).toUtf8());
         },
         Outcome::alreadyOurs},
        {"another existing program", "other.desktop",
         [](const QString&, const QString& system, const QString&) {
             writeEntry(system + "/other.desktop", "/bin/sh -c true %u");
         },
         Outcome::otherProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        tree.dir("data/applications");
        tree.dir("system/applications");
        tree.dir("bin");
        const QString apps = QString::fromStdString(tree.path("data/applications"));
        const QString system = QString::fromStdString(tree.path("system/applications"));
        const QString self = QString::fromStdString(tree.path("bin")) + "/vostr and \"%\"";
        writeEntry(self, "");
        QFile::setPermissions(self, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        c.prepare(apps, system, self);
        const QString before = readAll(apps + "/vostrand.desktop");

        QStringList defaults;
        UrlHandlerRegistration::Dependencies deps;
        deps.executable = self;
        deps.applicationsFolder = apps;
        deps.searchFolders = {apps, system};
        deps.xdgMime = [&](const QStringList& arguments) -> std::optional<QString> {
            if (arguments.value(0) == "query")
                return c.registered;
            defaults << arguments.join(' ');
            return QString();
        };
        QString detail;
        EXPECT_EQ(UrlHandlerRegistration(deps).run(&detail), c.outcome);
        const QString after = readAll(apps + "/vostrand.desktop");
        if (c.outcome == Outcome::registered) {
            EXPECT_EQ(defaults, QStringList {"default vostrand.desktop x-scheme-handler/vostrand"});
            EXPECT_EQ(after, UrlHandlerRegistration::entryFor(self));
            EXPECT_EQ(UrlHandlerRegistration::programOfExec(after.section("Exec=", 1).section('\n', 0, 0)), self);
            EXPECT_TRUE(after.contains("MimeType=x-scheme-handler/vostrand;"));
        } else {
            EXPECT_TRUE(defaults.isEmpty()) << defaults.join(';').toStdString();
            EXPECT_EQ(after, before) << "left as it was";
        }
        if (c.outcome == Outcome::otherProgram) {
            EXPECT_TRUE(detail.contains("other.desktop")) << detail.toStdString();
            EXPECT_TRUE(detail.contains("/bin/sh")) << detail.toStdString();
        }
    }
}

// An entry of ours written with a quoted Exec that xdg-open outside a desktop session cannot run is brought up to
// date, and stays the default.
TEST(UrlHandlerRegistration, OurEntryInAnOlderFormIsRewritten)
{
    testsupport::TempTree tree;
    tree.dir("data/applications");
    tree.dir("bin");
    const QString apps = QString::fromStdString(tree.path("data/applications"));
    const QString self = QString::fromStdString(tree.path("bin")) + "/vostrand";
    writeEntry(self, "");
    QFile::setPermissions(self, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    writeEntry(apps + "/vostrand.desktop", "\"" + self + "\" %u");
    QStringList defaults;
    UrlHandlerRegistration::Dependencies deps {self, apps, {apps}, [&](const QStringList& arguments) -> std::optional<QString> {
        if (arguments.value(0) == "query")
            return QStringLiteral("vostrand.desktop");
        defaults << arguments.join(' ');
        return QString();
    }};
    EXPECT_EQ(UrlHandlerRegistration(deps).run(), Outcome::alreadyOurs);
    EXPECT_EQ(readAll(apps + "/vostrand.desktop"), UrlHandlerRegistration::entryFor(self));
    EXPECT_TRUE(readAll(apps + "/vostrand.desktop").contains("\nExec=" + self + " %u\n"));
    EXPECT_TRUE(defaults.isEmpty());
}

TEST(UrlHandlerRegistration, ReadsTheProgramOfAnExecLine)
{
    EXPECT_EQ(UrlHandlerRegistration::programOfExec("\"/a b/vostrand\" %u"), "/a b/vostrand");
    EXPECT_EQ(UrlHandlerRegistration::programOfExec("firefox %u"), "firefox");
    EXPECT_EQ(UrlHandlerRegistration::programOfExec("\"unterminated %u"), "");
    EXPECT_EQ(UrlHandlerRegistration::programOfExec(""), "");

    // Quoted only where it must be: xdg-open outside a desktop session takes Exec's first word as it stands.
    EXPECT_TRUE(UrlHandlerRegistration::entryFor("/opt/v-1.0/bin/vostrand").contains("\nExec=/opt/v-1.0/bin/vostrand %u\n"));
    EXPECT_TRUE(UrlHandlerRegistration::entryFor("/a b/vostrand").contains("\nExec=\"/a b/vostrand\" %u\n"));
}
