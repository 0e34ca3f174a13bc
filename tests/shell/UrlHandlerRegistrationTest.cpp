// The app's own registration as the handler of vostrand: links: which handler it replaces (none, a stale one) and
// which it leaves alone (its own, another existing program's), over a temporary applications folder and a scripted
// xdg-mime.
#include "Vostrand/shell/UrlHandlerRegistration.h"
#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using vostrand::UrlHandlerRegistration;
using Outcome = UrlHandlerRegistration::Outcome;

namespace {

// Writes a small entry with neither our marker nor the exact text of an earlier version, so it
// counts as another program's. The tests also use it to create the executable, where the content
// does not matter and only the file must exist. A failed ASSERT_TRUE leaves this helper only; the
// calling test goes on.
void writeEntry(const QString& path, const QString& exec)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(("[Desktop Entry]\nType=Application\nName=Some\nExec=" + exec + "\n").toUtf8());
}

// A file that cannot be opened reads as empty, so a missing and an empty file look the same in the
// comparisons below. A link is followed, so its target's text is returned.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// An entry exactly as versions before the marker line wrote it, Exec quoted as they did at first.
QString earlierEntry(const QString& exec)
{
    return "[Desktop Entry]\nType=Application\nName=Vostrand\nGenericName=Disk Space Analyser\n"
           "Comment=See what fills your disks\nExec="
        + exec + "\nTerminal=false\nCategories=System;Filesystem;\nMimeType=x-scheme-handler/vostrand;\n"
                 "StartupWMClass=vostrand\n";
}

void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text.toUtf8());
}

} // namespace

// Each case gets a fresh tree and runs the registration once. The result is then judged three
// ways: by the outcome, by the calls made to xdg-mime and by the text of our entry before and
// after.
TEST(UrlHandlerRegistration, ReplacesNoneOrAStaleHandlerAndLeavesOursAndAnotherProgramsAlone)
{
    struct Case {
        const char* name;
        QString registered;                       // what xdg-mime answers before
        // Fills the folders before the run: `apps` is where our entry belongs, `system` a second
        // folder that is searched, and `self` the executable to register.
        std::function<void(const QString& apps, const QString& system, const QString& self)> prepare;
        Outcome outcome;
    };
    const Case cases[] = {
        {"none", QString(), [](const QString&, const QString&, const QString&) {}, Outcome::registered},
        {"stale: our entry names a deleted binary", "vostrand.desktop",
         [](const QString& apps, const QString&, const QString&) {
             // The entry has our earlier form but its program does not exist, so it must be
             // written anew for `self` and not count as ours already.
             writeText(apps + "/vostrand.desktop", earlierEntry("\"/gone/build/bin/vostrand\" %u"));
         },
         Outcome::registered},
        {"stale: another entry that is gone", "other.desktop", [](const QString&, const QString&, const QString&) {},
         Outcome::registered},
        {"stale: another entry whose program is gone", "other.desktop",
         [](const QString&, const QString& system, const QString&) {
             // A bare command name that must not exist on the machine running the test; if it did,
             // the handler would count as another program's and be left alone.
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
             // Relies on /bin/sh being there: an existing program is what separates this case from
             // the stale one above.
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
        // The space, the quotes and the percent sign cannot stand in an Exec line as they are. The
        // path must survive being written to the entry and read back by programOfExec() below.
        const QString self = QString::fromStdString(tree.path("bin")) + "/vostr and \"%\"";
        writeEntry(self, "");
        // The execute permission makes the file a program that can be run. It is set after writing
        // because this set of permissions no longer includes writing.
        QFile::setPermissions(self, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        c.prepare(apps, system, self);
        const QString before = readAll(apps + "/vostrand.desktop");

        QStringList defaults;
        UrlHandlerRegistration::Dependencies deps;
        deps.executable = self;
        deps.applicationsFolder = apps;
        deps.searchFolders = {apps, system};
        // Plays xdg-mime: a query gets the case's handler, an empty text meaning none, and any
        // other call is recorded and succeeds with no output. The answer to a query stays the same
        // even after a new default was set.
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
            // Comparing the whole list also fails when the default is set a second time.
            EXPECT_EQ(defaults, QStringList {"default vostrand.desktop x-scheme-handler/vostrand"});
            EXPECT_EQ(after, UrlHandlerRegistration::entryFor(self));
            // The first section() drops everything up to "Exec=", the second cuts at the end of
            // that line; what is left must give back the very path that was registered.
            EXPECT_EQ(UrlHandlerRegistration::programOfExec(after.section("Exec=", 1).section('\n', 0, 0)), self);
            EXPECT_TRUE(after.contains("MimeType=x-scheme-handler/vostrand;"));
        } else {
            // Both outcomes end here, ours and the other program's: no default is set and our
            // entry, present or not, reads as before.
            EXPECT_TRUE(defaults.isEmpty()) << defaults.join(';').toStdString();
            EXPECT_EQ(after, before) << "left as it was";
        }
        if (c.outcome == Outcome::otherProgram) {
            // The detail has to name both the entry and the program it starts.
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
    // Names the right executable but in quotes its path does not need, so only the form is out of
    // date: the outcome stays alreadyOurs while the file is rewritten.
    writeText(apps + "/vostrand.desktop", earlierEntry("\"" + self + "\" %u"));
    QStringList defaults;
    // The members are set by position. The executable and the folder are both strings, so swapping
    // them would still compile.
    UrlHandlerRegistration::Dependencies deps {self, apps, {apps}, [&](const QStringList& arguments) -> std::optional<QString> {
        if (arguments.value(0) == "query")
            return QStringLiteral("vostrand.desktop");
        defaults << arguments.join(' ');
        return QString();
    }};
    EXPECT_EQ(UrlHandlerRegistration(deps).run(), Outcome::alreadyOurs);
    EXPECT_EQ(readAll(apps + "/vostrand.desktop"), UrlHandlerRegistration::entryFor(self));
    // Holds only while the path of the temporary tree has no character that needs quoting, such as
    // a space.
    EXPECT_TRUE(readAll(apps + "/vostrand.desktop").contains("\nExec=" + self + " %u\n"));
    // The query already names our entry, so rewriting the file calls for no new default.
    EXPECT_TRUE(defaults.isEmpty());
}

// Where the handler needs our entry, the file at its path is written only when nothing is there or an entry we wrote
// is (this version's, an earlier one's); anything else is left alone and said, and xdg-mime is not asked to point
// at it. Writing goes through a temporary file renamed into place: a link there is replaced by nothing and its target
// is never written.
TEST(UrlHandlerRegistration, WritesTheEntryOnlyWhereNothingOrOursIs)
{
    struct Case {
        const char* name;
        QString registered; // what xdg-mime answers before
        // Puts something at the entry's path (`entry`), given a file outside the folder (`elsewhere`).
        std::function<void(const QString& entry, const QString& elsewhere, const QString& self)> prepare;
        Outcome outcome;
        // A null pointer skips the check of the detail, as in the registered cases and the one
        // that is already ours.
        const char* said; // in the detail when left alone
    };
    const auto nothing = [](const QString&, const QString&, const QString&) {};
    // The returned function keeps its own copy of the text, so it stays usable after the string
    // passed in is gone.
    const auto text = [](QString content) {
        return [content](const QString& entry, const QString&, const QString&) { writeText(entry, content); };
    };
    const auto link = [](const QString& entry, const QString& elsewhere, const QString&) {
        ASSERT_TRUE(QFile::link(elsewhere, entry));
    };
    // Carries our name in part but neither the marker nor an earlier version's exact text, so it
    // is the user's, even though its program is gone and xdg-mime names it.
    const QString mine = "[Desktop Entry]\nType=Application\nName=My Vostrand\nExec=/gone/vostrand %u\n";
    // In the edited entry, section('\n', 1) drops the first line, which is the marker. Without it
    // only the exact text of an earlier version would count as ours, and the changed name rules
    // that out.
    const Case cases[] = {
        {"missing", "", nothing, Outcome::registered, nullptr},
        {"an earlier version's entry, quoted", "other.desktop", text(earlierEntry("\"/gone/vostrand\" %u")),
         Outcome::registered, nullptr},
        {"an earlier version's entry, plain", "", text(earlierEntry("/gone/v-1/vostrand %u")), Outcome::registered,
         nullptr},
        {"this version's entry for a deleted build", "vostrand.desktop",
         text(UrlHandlerRegistration::entryFor("/gone/vostrand")), Outcome::registered, nullptr},
        {"the user's own file", "vostrand.desktop", text(mine), Outcome::leftAlone, "not an entry Vostrand wrote"},
        {"our entry edited by the user, marker deleted", "",
         text(UrlHandlerRegistration::entryFor("/gone/vostrand").section('\n', 1).replace("Name=Vostrand",
                                                                                          "Name=Disks")),
         Outcome::leftAlone, "not an entry Vostrand wrote"},
        {"a link to a file elsewhere", "other.desktop", link, Outcome::leftAlone, "a symbolic link"},
        {"a dangling link", "", [](const QString& entry, const QString&, const QString&) {
             // QFile::exists() follows links and says no for a dangling one, so a check for a
             // missing file alone would take this path as free. The link itself must be noticed.
             ASSERT_TRUE(QFile::link("/gone/vostrand.desktop", entry));
         }, Outcome::leftAlone, "a symbolic link"},
        {"a folder", "", [](const QString& entry, const QString&, const QString&) { ASSERT_TRUE(QDir().mkdir(entry)); },
         Outcome::leftAlone, "a folder"},
        // Registered and working, our entry in an older form would be brought up to date: not through a link.
        {"a link to an older entry of ours, registered", "vostrand.desktop",
         [](const QString& entry, const QString& elsewhere, const QString& self) {
             // Replaces the text in the outside file, so the link leads to an entry that would be
             // rewritten if it lay in the folder itself.
             writeText(elsewhere, earlierEntry("\"" + self + "\" %u"));
             ASSERT_TRUE(QFile::link(elsewhere, entry));
         },
         Outcome::alreadyOurs, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        tree.dir("data/applications");
        tree.dir("bin");
        // The target for the link cases. It lies outside the applications folder and its text is
        // no entry of ours.
        tree.file("elsewhere/entry.desktop", "the user's\n");
        const QString apps = QString::fromStdString(tree.path("data/applications"));
        const QString entry = apps + "/vostrand.desktop";
        const QString elsewhere = QString::fromStdString(tree.path("elsewhere/entry.desktop"));
        const QString self = QString::fromStdString(tree.path("bin/vostrand"));
        writeEntry(self, "");
        QFile::setPermissions(self, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Has to run before the state is read below, since what it puts in place is what a run
        // that leaves it alone must preserve.
        c.prepare(entry, elsewhere, self);
        const QFileInfo before(entry);
        const QString beforeContent = readAll(entry);
        const QString beforeLink = before.symLinkTarget();
        const QString elsewhereBefore = readAll(elsewhere);

        QStringList defaults;
        UrlHandlerRegistration::Dependencies deps {self, apps, {apps}, [&](const QStringList& arguments)
                                                                            -> std::optional<QString> {
            if (arguments.value(0) == "query")
                return c.registered;
            defaults << arguments.join(' ');
            return QString();
        }};
        QString detail;
        EXPECT_EQ(UrlHandlerRegistration(deps).run(&detail), c.outcome);
        const QFileInfo after(entry);
        if (c.outcome == Outcome::registered) {
            // Every registered case must end with a plain file that is recognised as ours, so that
            // a later run may update it again.
            EXPECT_FALSE(after.isSymLink());
            EXPECT_TRUE(after.isFile());
            EXPECT_EQ(readAll(entry), UrlHandlerRegistration::entryFor(self));
            EXPECT_TRUE(UrlHandlerRegistration::isOwnEntry(readAll(entry).toUtf8()));
            EXPECT_EQ(defaults, QStringList {"default vostrand.desktop x-scheme-handler/vostrand"});
        } else {
            // Kind, link target and content are compared separately: a link replaced by a file
            // with the same text would pass a check of the content alone.
            EXPECT_EQ(after.isSymLink(), before.isSymLink());
            EXPECT_EQ(after.symLinkTarget(), beforeLink);
            EXPECT_EQ(after.isDir(), before.isDir());
            EXPECT_EQ(readAll(entry), beforeContent);
            EXPECT_TRUE(defaults.isEmpty()) << defaults.join(';').toStdString();
        }
        if (c.said) {
            EXPECT_TRUE(detail.contains(c.said)) << detail.toStdString();
            EXPECT_TRUE(detail.contains("vostrand.desktop")) << detail.toStdString();
        }
        EXPECT_EQ(readAll(elsewhere), elsewhereBefore) << "a link's target is never written";
        // The pattern's leading dot makes these hidden files, which entryList() reports only with
        // QDir::Hidden; without it the list would be empty whatever was left.
        EXPECT_EQ(QDir(apps).entryList({".vostrand.desktop*"}, QDir::Hidden | QDir::System | QDir::AllEntries),
                  QStringList {})
            << "no temporary file is left";
    }
}

TEST(UrlHandlerRegistration, RecognisesItsOwnEntriesByContent)
{
    // The marker must be the first line, and its "# " makes it a comment in the desktop entry
    // format, so it does not change what the entry means.
    EXPECT_TRUE(UrlHandlerRegistration::entryFor("/a/vostrand").startsWith(UrlHandlerRegistration::marker() + "\n"));
    EXPECT_TRUE(UrlHandlerRegistration::marker().startsWith("# "));
    EXPECT_TRUE(UrlHandlerRegistration::isOwnEntry(UrlHandlerRegistration::entryFor("/a b/vostrand").toUtf8()));
    EXPECT_TRUE(UrlHandlerRegistration::isOwnEntry(earlierEntry("\"/a b/vostrand\" %u").toUtf8()));
    EXPECT_TRUE(UrlHandlerRegistration::isOwnEntry(earlierEntry("/a/vostrand %u").toUtf8()));
    // Anything more, less or other than an earlier version wrote is the user's.
    EXPECT_FALSE(UrlHandlerRegistration::isOwnEntry(earlierEntry("/a/vostrand --flag").toUtf8()));
    // A single added line is enough to make the entry the user's, because the whole text is
    // compared and not just its beginning.
    EXPECT_FALSE(UrlHandlerRegistration::isOwnEntry((earlierEntry("/a/vostrand %u") + "Icon=mine\n").toUtf8()));
    EXPECT_FALSE(UrlHandlerRegistration::isOwnEntry(
        earlierEntry("/a/vostrand %u").replace("Name=Vostrand", "Name=V").toUtf8()));
    // The other lines match an earlier version, but a quote that is never closed gives no program,
    // so the entry is not ours.
    EXPECT_FALSE(UrlHandlerRegistration::isOwnEntry(earlierEntry("\"unterminated %u").toUtf8()));
    EXPECT_FALSE(UrlHandlerRegistration::isOwnEntry(QByteArray()));
    // The marker is in place here, so the size alone decides: the text is longer than
    // maxEntryBytes by the length of the entry in front.
    const QString oversized =
        UrlHandlerRegistration::entryFor("/a/vostrand") + QString(UrlHandlerRegistration::maxEntryBytes, 'x');
    EXPECT_FALSE(UrlHandlerRegistration::isOwnEntry(oversized.toUtf8()));
}

TEST(UrlHandlerRegistration, ReadsTheProgramOfAnExecLine)
{
    // Quotes are taken off and the arguments dropped. A quote without an end and an empty line
    // both give an empty program rather than a piece of the text.
    EXPECT_EQ(UrlHandlerRegistration::programOfExec("\"/a b/vostrand\" %u"), "/a b/vostrand");
    EXPECT_EQ(UrlHandlerRegistration::programOfExec("firefox %u"), "firefox");
    EXPECT_EQ(UrlHandlerRegistration::programOfExec("\"unterminated %u"), "");
    EXPECT_EQ(UrlHandlerRegistration::programOfExec(""), "");

    // Quoted only where it must be: xdg-open outside a desktop session takes Exec's first word as it stands.
    EXPECT_TRUE(UrlHandlerRegistration::entryFor("/opt/v-1.0/bin/vostrand").contains("\nExec=/opt/v-1.0/bin/vostrand %u\n"));
    // The space makes the quotes necessary here, while the dash, dot and digits of the path above
    // do not.
    EXPECT_TRUE(UrlHandlerRegistration::entryFor("/a b/vostrand").contains("\nExec=\"/a b/vostrand\" %u\n"));
}
