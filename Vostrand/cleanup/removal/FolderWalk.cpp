/*
 * Keeps the path and position of a folder walk in a stack of frames, with only the current
 * folder's descriptor held between steps.
 */
#include "Vostrand/cleanup/removal/FolderWalk.h"

namespace vostrand {

std::string FolderWalk::relative(const std::string& name) const
{
    std::string path;
    for (std::size_t i = 0; i + 1 < m_frames.size(); ++i) {
        if (!path.empty())
            path += '/';
        // `next` already points past the entry being walked: with names {a, b} and next 2, the
        // open child is b.
        path += m_frames[i].names[m_frames[i].next - 1];
    }
    if (!name.empty() && !path.empty())
        path += '/';
    return path + name;
}

bool FolderWalk::hidden(const std::string& name) const
{
    return (!m_frames.empty() && m_frames.back().hidden) || (!name.empty() && name.front() == '.');
}

int FolderWalk::push(UniqueFd fd, const ItemIdentity& self, bool hidden)
{
    Frame frame;
    frame.self = self;
    frame.hidden = hidden;
    const int error = listDirectory(fd.get(), frame.names);
    m_fd = std::move(fd);
    // The frame is pushed even after a listing error, so the names read before it can still be
    // walked.
    m_frames.push_back(std::move(frame));
    return error;
}

bool FolderWalk::up()
{
    // Popping first makes back() the parent, whose recorded identity \"..\" has to match; the
    // caller makes sure that a parent frame exists.
    m_frames.pop_back();
    UniqueFd parent(::openat(m_fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto identity = parent.valid() ? identityAt(parent.get(), "") : std::nullopt;
    if (!identity || !identity->sameItem(m_frames.back().self))
        return false;
    m_fd = std::move(parent);
    return true;
}

} // namespace vostrand
