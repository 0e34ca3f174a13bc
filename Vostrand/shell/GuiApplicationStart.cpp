#include "Vostrand/shell/GuiApplicationStart.h"

#include "Vostrand/diagnostics/DiagnosticLog.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace vostrand {

namespace {

// A failed start waits this long at most for the log's writer thread to put its lines on disk.
constexpr std::chrono::seconds kLogFlushAllowance{1};
// A value the sentence names is cut to this many bytes: the sentence stays one short line.
constexpr std::size_t kShownValue = 40;

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// Qt may log from threads of its own while it starts.
std::mutex g_heldLock;
std::vector<HeldMessage> g_held;
// The platform asked for on the command line: Qt takes the option out of argv as it starts.
std::string g_platformArgument;

std::string_view environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

std::string shown(std::string_view value)
{
    std::string text(value.substr(0, kShownValue));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    if (value.size() > kShownValue)
        text += "...";
    return text;
}

// Qt tries the platforms of a ';'-separated list in turn, each name possibly followed by ':' and its options; its own
// choice (none asked for) is xcb or wayland.
bool needsDisplay(std::string_view platforms)
{
    while (!platforms.empty()) {
        const std::size_t end = platforms.find(';');
        std::string_view entry = platforms.substr(0, end);
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty() && entry != "xcb" && !entry.starts_with("wayland"))
            return false;
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
    }
    return true;
}

std::string platformArgument(int argc, char** argv)
{
    std::string platform;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
    }
    return platform;
}

LogLevel logLevel(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogLevel::debug;
    case QtInfoMsg:
        return LogLevel::info;
    case QtWarningMsg:
        return LogLevel::warn;
    case QtCriticalMsg:
    case QtFatalMsg:
        return LogLevel::error;
    }
    return LogLevel::error;
}

// Nothing of ours exists yet that would need an orderly end; what Qt said is all the user and the log will have.
[[noreturn]] void leave(const QMessageLogContext& context, const QString& fatal)
{
    const std::string_view platform =
        g_platformArgument.empty() ? environmentValue("QT_QPA_PLATFORM") : std::string_view(g_platformArgument);
    const std::string sentence =
        windowPlatformFailure(environmentValue("DISPLAY"), environmentValue("WAYLAND_DISPLAY"), platform);
    std::fputs(sentence.c_str(), stderr);
    std::fflush(stderr);
    if (sentence == kNoDisplayMessage)
        ::_exit(1);
    std::vector<HeldMessage> messages;
    {
        std::lock_guard guard(g_heldLock);
        messages = std::exchange(g_held, {});
    }
    messages.push_back({QtFatalMsg, QByteArray(context.category ? context.category : ""), fatal});
    QStringList lines;
    for (const HeldMessage& message : messages) {
        const QMessageLogContext held(nullptr, 0, nullptr, message.category.constData());
        // A line break is added below, as Qt's own handler adds one; some of its messages end with one already.
        lines << qFormatLogMessage(message.type, held, message.text);
        while (lines.back().endsWith(u'\n'))
            lines.back().chop(1);
        std::fputs((lines.back().toLocal8Bit() + '\n').constData(), stderr);
    }
    std::fflush(stderr);
    // The log exists from its first use, this one included; its file is written on a thread of its own.
    DiagnosticLog& log = DiagnosticLog::shared();
    log.log(LogLevel::error, QStringLiteral("app"), QString::fromLocal8Bit(sentence).trimmed());
    for (qsizetype i = 0; i < lines.size(); ++i)
        log.log(logLevel(messages[static_cast<std::size_t>(i)].type), QStringLiteral("qt"), lines[i]);
    log.fileSink().flush(kLogFlushAllowance);
    ::_exit(1);
}

void holdOrLeave(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg)
        leave(context, text);
    std::lock_guard guard(g_heldLock);
    g_held.push_back({type, QByteArray(context.category ? context.category : ""), text});
}

} // namespace

std::string windowPlatformFailure(std::string_view display, std::string_view waylandDisplay,
                                  std::string_view platform)
{
    if (!needsDisplay(platform))
        return "vostrand: the window platform \"" + shown(platform) + "\" could not be started; Qt's messages follow.\n";
    if (display.empty() && waylandDisplay.empty())
        return kNoDisplayMessage;
    std::string named;
    if (!display.empty())
        named = "DISPLAY=" + shown(display);
    if (!waylandDisplay.empty())
        named += (named.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + shown(waylandDisplay);
    return "vostrand: the display (" + named + ") could not be used to open a window; Qt's messages follow.\n";
}

std::unique_ptr<QApplication> startGuiApplication(int& argc, char** argv)
{
    g_platformArgument = platformArgument(argc, argv);
    const QtMessageHandler previous = qInstallMessageHandler(holdOrLeave);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    std::vector<HeldMessage> held;
    {
        std::lock_guard guard(g_heldLock);
        held = std::exchange(g_held, {});
    }
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        if (previous)
            previous(message.type, context, message.text);
        else
            qt_message_output(message.type, context, message.text);
    }
    return application;
}

} // namespace vostrand
