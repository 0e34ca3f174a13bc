/*
 * Keeps one pending completion and hands it the dialog's answer; having one stored is what counts
 * as being open.
 */
#include "Vostrand/mainwindow/FolderChooser.h"

namespace vostrand {

FolderChooser::FolderChooser(QUrl startFolder, QObject* parent)
    : QObject(parent)
    , m_startFolder(std::move(startFolder))
    , m_browser(m_startFolder.toLocalFile())
{
}

void FolderChooser::choose(Completion completion)
{
    const bool wasOpen = isOpen();
    m_completion = std::move(completion);
    if (!wasOpen)
        m_browser.open(m_startFolder.toLocalFile());
    if (!wasOpen)
        emit isOpenChanged();
    emit requested();
}

void FolderChooser::accept(const QUrl& folder)
{
    if (folder.isLocalFile() && !folder.toLocalFile().isEmpty())
        finish(folder);
    else
        finish(std::nullopt);
}

void FolderChooser::reject()
{
    finish(std::nullopt);
}

void FolderChooser::finish(std::optional<QUrl> result)
{
    // Emptied before it is called, so a completion that calls choose() again stores a new one that
    // stays. A second answer finds nothing stored and returns.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (!completion)
        return;
    emit isOpenChanged();
    completion(std::move(result));
}

} // namespace vostrand
