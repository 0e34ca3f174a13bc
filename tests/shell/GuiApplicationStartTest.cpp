/*
 * Checks what the program says when its window platform cannot start. The first test calls the
 * function that picks the sentence with plain values for the two displays and the platform; the
 * second starts the real program in prepared environments and reads its exit status, standard
 * error and log. Both take the no-display text from the same constant the program uses.
 */
#include "Vostrand/shell/GuiApplicationStart.h"
#include "shell/VostrandProcesses.h"
#include "support/TempTree.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The platform can be a list separated by semicolons. In "wayland-egl;xcb" both entries need a
// display, so the missing display is to blame; "xcb;offscreen" ends in one that needs none, so the
// platform is named instead. That also holds for offscreen with DISPLAY set to :0.
TEST(WindowPlatformFailure, NoDisplayOnlyWhereNoneIsSetAndThePlatformNeedsOne)
{
    struct Case {
        const char* what;
        std::string display;
        std::string waylandDisplay;
        std::string platform;
        std::string sentence;
    };
    const std::string noDisplay = vostrand::kNoDisplayMessage;
    // The last row shows the cut: the value has 63 characters, its line break becomes a question
    // mark, and the first 40 are kept (":0?" and 37 times x) with three dots after them.
    const std::vector<Case> cases{
        {"nothing set, Qt's own choice", "", "", "", noDisplay},
        {"nothing set, xcb", "", "", "xcb", noDisplay},
        {"nothing set, wayland then xcb", "", "", "wayland-egl;xcb", noDisplay},
        {"a display that did not answer", ":93", "", "",
         "vostrand: the display (DISPLAY=:93) could not be used to open a window; Qt's messages follow.\n"},
        {"both set", ":0", "wayland-1", "xcb",
         "vostrand: the display (DISPLAY=:0, WAYLAND_DISPLAY=wayland-1) could not be used to open a window; Qt's "
         "messages follow.\n"},
        {"a platform that needs no display", "", "", "offscreen",
         "vostrand: the window platform \"offscreen\" could not be started; Qt's messages follow.\n"},
        {"a platform that needs none, with its options, a display set", ":0", "", "offscreen:fontengine=freetype",
         "vostrand: the window platform \"offscreen:fontengine=freetype\" could not be started; Qt's messages "
         "follow.\n"},
        {"a list that falls back to one that needs none", "", "", "xcb;offscreen",
         "vostrand: the window platform \"xcb;offscreen\" could not be started; Qt's messages follow.\n"},
        {"a long value with a line break, cut", std::string(":0\n") + std::string(60, 'x'), "", "",
         "vostrand: the display (DISPLAY=:0?" + std::string(37, 'x')
             + "...) could not be used to open a window; Qt's messages follow.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vostrand::windowPlatformFailure(c.display, c.waylandDisplay, c.platform), c.sentence) << c.what;
}

class GuiApplicationStart : public VostrandProcesses {
protected:
    // A display number no X server of this machine serves: neither its lock file nor its socket exists.
    static QString unservedDisplay()
    {
        // Tries 93 down to 11 and passes over a number when either file exists, so a lock file
        // left behind also rules it out. If all are taken the result is empty, and the test stops
        // at its assertion.
        for (int number = 93; number > 10; --number) {
            if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
                && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                return QStringLiteral(":%1").arg(number);
        }
        return {};
    }
};

// A start whose window platform fails ends with status 1 after one sentence: "no display" only where none is set
// (Qt's messages, which then only say the same, left out); otherwise a sentence naming what could not be used, Qt's
// messages after it, on standard error and in the diagnostics log.
TEST_F(GuiApplicationStart, TellsWhyTheWindowCouldNotOpenWithQtsOwnMessages)
{
    const QString display = unservedDisplay();
    ASSERT_FALSE(display.isEmpty());
    // An empty qtSays means that the sentence must be the whole of standard error; otherwise each
    // text in it must follow the sentence and also stand in the log.
    struct Case {
        const char* what;
        std::vector<std::pair<QString, QString>> environment;
        std::string sentence;
        std::vector<std::string> qtSays;
    };
    const std::vector<Case> cases{
        {"no display", {}, vostrand::kNoDisplayMessage, {}},
        {"no display, xcb asked for", {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}},
         vostrand::kNoDisplayMessage, {}},
        {"a display nobody serves",
         {{QStringLiteral("DISPLAY"), display}, {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}},
         "vostrand: the display (DISPLAY=" + display.toStdString()
             + ") could not be used to open a window; Qt's messages follow.\n",
         {"qt.qpa.xcb: could not connect to display " + display.toStdString() + "\n",
          "no Qt platform plugin could be initialized"}},
        {"a platform that needs no display but is not there",
         {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("nosuchplatform")}},
         "vostrand: the window platform \"nosuchplatform\" could not be started; Qt's messages follow.\n",
         {"Could not find the Qt platform plugin \"nosuchplatform\"", "no Qt platform plugin could be initialized"}},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Each row gets a state directory of its own (state-1, state-2 and so on), so a sentence
        // found in the log cannot come from an earlier row's start.
        const std::string state = "state-" + std::to_string(++row);
        tree.dir(state);
        // Starts from an empty set, or the QT_QPA_PLATFORM of one row would carry over into the
        // next.
        extraEnvironment = QProcessEnvironment();
        extraEnvironment.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(tree.path(state)));
        for (const auto& [name, value] : c.environment)
            extraEnvironment.insert(name, value);
        QProcess* app = start({}, false);
        ASSERT_TRUE(app->waitForFinished(60000)) << c.what;
        // A crash can leave an exit code too, so the code counts only together with a normal exit.
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(app->exitCode(), 1) << c.what;
        const std::string error = app->readAllStandardError().toStdString();
        if (c.qtSays.empty()) {
            EXPECT_EQ(error, c.sentence) << c.what;
            continue;
        }
        // The sentence has to be the very first output; anything printed before it would shift the
        // prefix and fail here.
        EXPECT_EQ(error.substr(0, c.sentence.size()), c.sentence) << c.what << "\n" << error;
        const std::string log = testsupport::readFile(tree.path(state + "/Vostrand/vostrand.log"));
        // Searched without its closing line break, so the log need not end the line at the same
        // place.
        EXPECT_NE(log.find(c.sentence.substr(0, c.sentence.size() - 1)), std::string::npos) << c.what << "\n" << log;
        for (const std::string& said : c.qtSays) {
            // The search begins behind the sentence, so Qt's words found earlier in the output do
            // not count.
            EXPECT_NE(error.find(said, c.sentence.size()), std::string::npos) << c.what << "\n" << error;
            // Only the connect message ends in a line break, which on standard error pins the
            // display number to the end of its line; the log is searched without it.
            const std::string logged = said.back() == '\n' ? said.substr(0, said.size() - 1) : said;
            EXPECT_NE(log.find(logged), std::string::npos) << c.what << "\n" << log;
        }
    }
}

} // namespace
