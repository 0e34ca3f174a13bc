#include "Vostrand/shell/GuiApplicationStart.h"

#include <QApplication>
#include <QByteArray>
#include <QString>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace vostrand {

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

std::vector<HeldMessage> g_held;

void holdOrLeave(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        // Qt found no platform it could open; nothing of ours exists yet that would need an orderly end.
        std::fputs(kNoDisplayMessage, stderr);
        std::fflush(stderr);
        ::_exit(1);
    }
    g_held.push_back({type, QByteArray(context.category ? context.category : ""), text});
}

} // namespace

std::unique_ptr<QApplication> startGuiApplication(int& argc, char** argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(holdOrLeave);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const HeldMessage& held : std::exchange(g_held, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        if (previous)
            previous(held.type, context, held.text);
        else
            qt_message_output(held.type, context, held.text);
    }
    return application;
}

} // namespace vostrand
