/*
 * Builds the ordered list of node pointers that a filterable, sortable table shows.
 * deriveLargestItemsRows gathers rows either straight from the root's children or through
 * collectMatching, which walks the subtree and asks one prepared Filter about the names it meets.
 * It then sorts row positions rather than the rows themselves, so collation keys computed
 * beforehand stay aligned, and maps the positions back to nodes. The returned pointers refer into
 * the caller's tree and own nothing.
 */
#include "Vostrand/cleanup/LargestItemsRows.h"

#include <QCollator>
#include <QCollatorSortKey>

#include <algorithm>
#include <optional>

namespace vostrand {

namespace {

bool isAscii(std::string_view bytes)
{
    // The cast matters where char is signed: byte 0xC3 would otherwise be negative and pass as
    // below 0x80.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The filter prepared once: lower-cased ASCII bytes when it is plain ASCII (the fast path), else text.
struct Filter {
    explicit Filter(const QString& text)
        : text(text)
    {
        const QByteArray utf8 = text.toUtf8();
        if (isAscii(std::string_view(utf8.constData(), utf8.size()))) {
            // An empty filter still gets a value here; no value means the text holds a non-ASCII
            // character.
            ascii = std::string();
            for (char c : utf8)
                ascii->push_back(lowerAscii(c));
        }
    }

    bool matches(std::string_view name) const
    {
        // Both sides must be ASCII, because case folding can cross the boundary: the Kelvin sign
        // U+212A folds to k, so a name holding it has to go through Qt.
        if (ascii && isAscii(name)) {
            const auto found = std::search(name.begin(), name.end(), ascii->begin(), ascii->end(),
                                           [](char a, char b) { return lowerAscii(a) == b; });
            // An empty filter on an empty name makes the search return end(), which would read as
            // no match without the second test.
            return found != name.end() || ascii->empty();
        }
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).contains(text, Qt::CaseInsensitive);
    }

    QString text;
    std::optional<std::string> ascii;
};

void collectMatching(const FileNode& root, const Filter& filter, std::vector<const FileNode*>& rows,
                     const std::atomic<bool>* cancelled)
{
    // Depth-first pre-order without recursion: a stack of child ranges still to visit.
    std::vector<std::span<const FileNode>> stack {root.children()};
    std::size_t visited = 0;
    while (!stack.empty()) {
        std::span<const FileNode>& top = stack.back();
        if (top.empty()) {
            stack.pop_back();
            continue;
        }
        const FileNode& node = top.front();
        // Advance before anything is pushed: push_back below may reallocate the stack and leave
        // top dangling. The parent's range resumes at the next sibling once the child range is
        // used up.
        top = top.subspan(1);
        if (filter.matches(node.name()))
            rows.push_back(&node);
        if (node.isDirectory() && !node.children().empty())
            stack.push_back(node.children());
        // Polls the flag on every 4096th node, and counts only when a flag was given.
        if (cancelled && (++visited & 0xfff) == 0 && cancelled->load(std::memory_order_relaxed))
            return;
    }
}

} // namespace

bool nameMatchesFilter(std::string_view name, const QString& filter)
{
    return Filter(filter).matches(name);
}

std::vector<const FileNode*> deriveLargestItemsRows(const FileNode& root, const QString& filter,
                                                    const std::vector<LargestItemsSort>& order,
                                                    const std::atomic<bool>* cancelled)
{
    std::vector<const FileNode*> rows;
    if (filter.isEmpty()) {
        for (const FileNode& child : root.children())
            rows.push_back(&child);
    } else {
        collectMatching(root, Filter(filter), rows, cancelled);
    }
    if (cancelled && cancelled->load())
        return rows;

    const std::vector<LargestItemsSort> comparators =
        order.empty() ? std::vector<LargestItemsSort> {{LargestItemsSort::Key::size, true}} : order;
    const bool byName = std::any_of(comparators.begin(), comparators.end(),
                                    [](const LargestItemsSort& s) { return s.key == LargestItemsSort::Key::name; });

    // Name comparisons go through collation keys made once per row.
    std::vector<std::size_t> positions(rows.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = i;
    std::vector<QCollatorSortKey> keys;
    if (byName) {
        QCollator collator;
        keys.reserve(rows.size());
        for (const FileNode* node : rows) {
            const std::string_view name = node->name();
            keys.push_back(collator.sortKey(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
        }
    }
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
        for (const LargestItemsSort& sort : comparators) {
            int result = 0;
            if (sort.key == LargestItemsSort::Key::size) {
                const auto sa = rows[a]->size();
                const auto sb = rows[b]->size();
                result = sa < sb ? -1 : (sa > sb ? 1 : 0);
            } else {
                result = keys[a].compare(keys[b]);
            }
            // Equal values fall through to the next comparator, and full ties keep the gathered
            // order even when reversed. With sizes 5 and 9 and reverse set, result is -1 for (5,
            // 9), so this returns false and 9 comes first.
            if (result != 0)
                return sort.reverse ? result > 0 : result < 0;
        }
        return false;
    });
    std::vector<const FileNode*> sorted;
    sorted.reserve(rows.size());
    for (std::size_t position : positions)
        sorted.push_back(rows[position]);
    return sorted;
}

} // namespace vostrand
