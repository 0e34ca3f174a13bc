#include "Vostrand/core/QuickRuntime.h"

#include "Platform/GraphicsDevice.h"
#include "Platform/HeapKnobs.h"
#include "Platform/HugePageHeap.h"

#include <QByteArray>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <limits>

namespace vostrand::QuickRuntime {

namespace {

// Makes what is waiting to be made a few milliseconds at a time, with a pause after each slice in which frames, input
// and timers get their turn (back to back, a zero timer's slices could run ahead of a timer that was due). Qt's own
// controller for a window whose frames are drawn on the GUI thread takes 10 ms slices.
class SlicedIncubation final : public QObject, public QQmlIncubationController {
public:
    explicit SlicedIncubation(QObject* parent) : QObject(parent)
    {
        m_slices.setInterval(kPauseMs);
        m_slices.callOnTimeout(this, [this] {
            incubateFor(kSliceMs);
            if (incubatingObjectCount() == 0)
                m_slices.stop();
        });
    }
    ~SlicedIncubation() override
    {
        // The engine outlives the window this goes with.
        if (QQmlEngine* controlled = engine(); controlled && controlled->incubationController() == this)
            controlled->setIncubationController(nullptr);
    }

protected:
    void incubatingObjectCountChanged(int count) override
    {
        if (count > 0 && !m_slices.isActive())
            m_slices.start();
    }

private:
    static constexpr int kSliceMs = 4;
    static constexpr int kPauseMs = 2;
    QTimer m_slices;
};

} // namespace

void configure()
{
    // The number of calls after which a function is compiled; each engine reads it as it is made.
    if (!qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
        qputenv("QV4_JIT_CALL_THRESHOLD", QByteArray::number(std::numeric_limits<int>::max()));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    if (prefersSoftwareScene())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

bool prefersSoftwareScene(const std::string& devices)
{
    for (const char* chosen : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        if (!qEnvironmentVariableIsEmpty(chosen))
            return false;
    }
    return !platform::hasGraphicsProcessor(devices);
}

std::unique_ptr<QQmlEngine> makeEngine()
{
    std::unique_ptr<QQmlEngine> engine;
    {
        const platform::HeapKnobs::RoomyThreadHeaps roomy;
        engine = std::make_unique<QQmlEngine>();
    }
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    return engine;
}

void incubateBetweenFrames(QQmlEngine& engine, QQuickWindow& window)
{
    if (!engine.incubationController())
        engine.setIncubationController(new SlicedIncubation(&window));
}

void endHugePagesAtFirstFrame(QQuickWindow& window)
{
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, &platform::leaveHugePagesAfterStart,
                     Qt::SingleShotConnection);
}

} // namespace vostrand::QuickRuntime
