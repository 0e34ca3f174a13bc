/*
 * Carries out menu actions by handing each to a callback or the URL opener given at construction,
 * and builds the texts shown beside them. Settings and quit go straight to their callbacks. Help
 * goes through the opener, and a failure comes back as a signal with a message naming the page.
 */
#include "Vostrand/shell/MenuCommands.h"

#include "Platform/UrlJoin.h"
#include "Vostrand/settings/Constants.h"
#include "Vostrand/core/UrlOpener.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QPointer>

namespace vostrand {

MenuCommands::MenuCommands(UrlOpener& opener, QUrl productPage, std::function<void()> showSettings,
                           std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , m_opener(opener)
    , m_productPage(std::move(productPage))
    , m_showSettings(std::move(showSettings))
    , m_quit(quit ? std::move(quit) : [] { QCoreApplication::quit(); })
{
}

QUrl MenuCommands::productPage(const QUrl& website)
{
    return platform::joinUrl(website, u"vostrand");
}

QString MenuCommands::aboutText()
{
    return tr("Version %1 (%2)").arg(Constants::version(), Constants::build());
}

QString MenuCommands::shortcutText(const QVariant& shortcut)
{
    // Text is tested before numbers because a string can also convert to int. A variant that
    // matches no branch, or a number 0, leaves the sequence empty and so gives empty text.
    QKeySequence keys;
    if (shortcut.typeId() == QMetaType::QString)
        keys = QKeySequence::fromString(shortcut.toString(), QKeySequence::PortableText);
    else if (shortcut.typeId() == QMetaType::QKeySequence)
        keys = shortcut.value<QKeySequence>();
    else if (shortcut.canConvert<int>() && shortcut.toInt() != 0)
        keys = QKeySequence(static_cast<QKeySequence::StandardKey>(shortcut.toInt()));
    return keys.toString(QKeySequence::NativeText);
}

void MenuCommands::showSettings()
{
    if (m_showSettings)
        m_showSettings();
}

void MenuCommands::quit()
{
    m_quit();
}

bool MenuCommands::openHelp()
{
    if (m_productPage.isEmpty() || !m_productPage.isValid())
        return false;
    // The failure callback may run after this object is gone, so it holds a guarded pointer and
    // its own copy of the address.
    m_opener.openOrReport(m_productPage, [self = QPointer(this), page = m_productPage] {
        if (self)
            emit self->helpFailed(helpFailureMessage(page));
    });
    return true;
}

QString MenuCommands::helpFailureMessage(const QUrl& page)
{
    return tr("No web browser could be opened to show Vostrand Help. It is at %1.")
        .arg(page.toDisplayString());
}

} // namespace vostrand
