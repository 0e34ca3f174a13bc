/*
 * Serves table cells from bare pointers into a file tree. A change of root, filter or sort order
 * ends in derive(), which raises a generation number, cancels the older job and starts a new one
 * whose rows come back through postBack to applyRows(). Until they arrive the former rows stay on
 * show, so row lookups pair m_rows with m_rowsTree and not with m_root. The highlight is held as a
 * node id and turned into a row number on demand. Cells are computed when data() asks for them; a
 * date cell starts its own read and fills in later.
 */
#include "Vostrand/cleanup/LargestItemsModel.h"

#include "Vostrand/core/DateFormatter.h"
#include "Vostrand/core/HomePath.h"
#include "Vostrand/core/ItemKind.h"
#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/filetree/ByteCountFormatter.h"
#include "Vostrand/filetree/FileCategory.h"
#include "Vostrand/core/TreemapColorPalette.h"

#include <QDateTime>

#include <sys/stat.h>

namespace vostrand {

namespace {

QString decoded(std::string_view bytes)
{
    // The length is passed because a string_view need not end in a null byte. Bytes that are not
    // valid UTF-8 become replacement characters, so the result is for display; paths stay as raw
    // bytes.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

const QColor kAccent(0x06, 0xb6, 0xd4);

// The modification date as the table shows it, or "—".
QString readModified(const QByteArray& path)
{
    struct stat info {};
    // lstat reads a symbolic link itself, not its target. A failure gives the dash, which
    // modifiedText() caches like a date, so an unreadable item is not read again.
    if (::lstat(path.constData(), &info) != 0)
        return LargestItemsModel::kDash.toString();
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec);
    return DateFormatter::mediumDateShortTime(modified);
}

} // namespace

// The menu is held by reference and must outlive the model.
LargestItemsModel::LargestItemsModel(Dependencies dependencies, QObject* parent)
    : QAbstractListModel(parent)
    , m_itemMenu(dependencies.menu)
    , m_home(std::move(dependencies.home))
    , m_deriveRunner(std::move(dependencies.derive))
    , m_datesRunner(std::move(dependencies.readDates))
{
}

LargestItemsModel::~LargestItemsModel()
{
    // A running job shares ownership of the flag, so it can still read it after the model is gone.
    if (m_cancel)
        m_cancel->store(true);
}

void LargestItemsModel::setRootNode(const NodeRef& node)
{
    if (m_root == node)
        return;
    // Compared before m_root is overwritten. A different NodeRef with the same id, such as the
    // same folder in a newer tree, keeps the highlight but still derives new rows.
    const bool newId = m_root.id() != node.id();
    m_root = node;
    if (newId)
        clearHighlight();
    emit rootNodeChanged();
    derive();
}

void LargestItemsModel::setFilterText(const QString& text)
{
    if (m_filter == text)
        return;
    m_filter = text;
    clearHighlight();
    emit filterTextChanged();
    derive();
}

void LargestItemsModel::setSelectedNode(const NodeRef& node)
{
    if (m_selected == node)
        return;
    m_selected = node;
    emit selectedNodeChanged();
}

void LargestItemsModel::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
    // Only these two roles depend on m_dark. With no rows, the last index would be row -1, hence
    // the check.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(rowCount() - 1), {KindColorRole, IconColorRole});
}

void LargestItemsModel::clearHighlight()
{
    if (!m_highlighted)
        return;
    m_highlighted.reset();
    emit highlightChanged();
}

void LargestItemsModel::derive()
{
    // An overtaken derivation stops early; its result would be dropped anyway.
    if (m_cancel)
        m_cancel->store(true);
    // Raised even for a null root, so that a result still on its way from the former root is
    // dropped.
    const quint64 generation = ++m_generation;
    if (m_root.isNull()) {
        // Applied at once without the runner, which also ends a derivation that was being shown as
        // running.
        applyRows(generation, {});
        return;
    }
    // Each job gets a flag of its own. Resetting the old one to false would bring the cancelled
    // job back to life.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancel = cancel;
    if (!m_isDeriving) {
        m_isDeriving = true;
        emit derivingChanged();
    }
    QPointer<LargestItemsModel> self(this);
    // The job works on copies of root, filter and sort, so the members may change while it runs.
    // The root copy also keeps the nodes alive.
    m_deriveRunner([self, root = m_root, filter = m_filter, sort = m_sort, cancel, generation] {
        std::vector<const FileNode*> rows = deriveLargestItemsRows(*root.node(), filter, sort, cancel.get());
        if (cancel->load())
            return;
        // The tree travels with the rows, as their bare pointers would dangle if the last other
        // reference to it went away before they are applied.
        postBack(self, [generation, rows = std::move(rows), tree = root.tree()](LargestItemsModel& model) mutable {
            model.applyRows(generation, std::move(rows));
        });
    });
}

void LargestItemsModel::applyRows(quint64 generation, std::vector<const FileNode*> rows)
{
    // Catches a result that was posted before its job was cancelled: if generation 5 arrives when
    // m_generation is 6, it is dropped and isDeriving stays true until 6 is applied.
    if (generation != m_generation)
        return;
    beginResetModel();
    // The old pointers are replaced before the old tree is released. The matching generation means
    // m_root is still the root these rows were derived from.
    m_rows = std::move(rows);
    m_rowsTree = m_root.tree();
    endResetModel();
    if (m_isDeriving) {
        m_isDeriving = false;
        emit derivingChanged();
    }
    // The highlighted id may now sit in another row or in none, so highlightedRow has to be read
    // again.
    emit highlightChanged();
    emit rowsApplied();
}

int LargestItemsModel::highlightedRow() const
{
    if (!m_highlighted)
        return -1;
    // A linear search on each read, since the row of an id changes with sorting and filtering. An
    // id that is not among the rows gives -1.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->id() == *m_highlighted)
            return static_cast<int>(i);
    }
    return -1;
}

int LargestItemsModel::sortColumn() const
{
    return m_sort.empty() || m_sort.front().key == LargestItemsSort::Key::size ? SizeColumn : NameColumn;
}

bool LargestItemsModel::sortReverse() const
{
    return m_sort.empty() || m_sort.front().reverse;
}

void LargestItemsModel::sortBy(int column)
{
    if (column != NameColumn && column != SizeColumn)
        return;
    const auto key = column == NameColumn ? LargestItemsSort::Key::name : LargestItemsSort::Key::size;
    // From the initial size-descending order, a click on Name gives name ascending, then size
    // descending. A second click only turns name to descending. A click on Size then moves size to
    // the front, descending, with name descending behind it.
    if (!m_sort.empty() && m_sort.front().key == key) {
        m_sort.front().reverse = !m_sort.front().reverse;
    } else {
        // The key is removed before it is inserted in front, so it occurs at most once in the
        // list.
        std::erase_if(m_sort, [key](const LargestItemsSort& s) { return s.key == key; });
        m_sort.insert(m_sort.begin(), {key, key == LargestItemsSort::Key::size});
    }
    emit sortChanged();
    derive();
}

NodeRef LargestItemsModel::rowNode(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return NodeRef(m_rowsTree, m_rows[row]);
}

void LargestItemsModel::selectRow(int row)
{
    const NodeRef node = rowNode(row);
    if (node.isNull()) {
        clearHighlight();
        return;
    }
    // Set before the signal, because a receiver may change the root at once, and setRootNode()
    // must then find this highlight to clear it.
    m_highlighted = node.id();
    emit highlightChanged();
    if (node.id() != m_selected.id())
        emit selectRequested(node);
}

void LargestItemsModel::activate(int row)
{
    const NodeRef node = rowNode(row);
    if (node.isNull())
        return;
    if (node->isDirectory())
        emit selectRequested(node);
    else
        m_itemMenu.services().preview.present(pathOf(*node.node()));
}

void LargestItemsModel::activateDoubleClicked(int row)
{
    const NodeRef node = rowNode(row);
    // An empty highlight never equals an id, so nothing opens after the highlight was cleared.
    if (!node.isNull() && m_highlighted == node.id())
        activate(row);
}

void LargestItemsModel::togglePreview()
{
    // Without a highlighted row the index is -1, for which rowNode() gives a null node.
    const NodeRef node = rowNode(highlightedRow());
    if (!node.isNull())
        m_itemMenu.services().preview.toggle(pathOf(*node.node()));
}

void LargestItemsModel::openMenu(int row, qreal x, qreal y)
{
    const NodeRef node = rowNode(row);
    if (node.isNull())
        return;
    m_menu.open(m_itemMenu.entries(pathOf(*node.node()), decoded(node->name())), QPointF(x, y));
}

QByteArray LargestItemsModel::pathOf(const FileNode& node) const
{
    return QByteArray::fromStdString(node.path());
}

QString LargestItemsModel::typeLabel(const FileNode& node)
{
    if (node.isDirectory())
        return QStringLiteral("Folder");
    const std::string_view extension = pathExtension(node.name());
    if (extension.empty())
        return kDash.toString();
    // The extension is lowercased, so PDF and pdf both show as .pdf.
    return QStringLiteral(".") + decoded(extension).toLower();
}

QString LargestItemsModel::kindLabel(const FileNode& node)
{
    if (node.isDirectory())
        return QStringLiteral("Folder");
    return ItemKind::label(fileCategoryForName(node.name()));
}

QString LargestItemsModel::iconName(const FileNode& node)
{
    if (node.isDirectory())
        return QStringLiteral("folder");
    // There is no default case, so a compiler with switch warnings can report a category added
    // later without an icon.
    switch (fileCategoryForName(node.name())) {
    case FileCategory::image:
        return QStringLiteral("photo");
    case FileCategory::video:
        return QStringLiteral("film");
    case FileCategory::sound:
        return QStringLiteral("music-note");
    case FileCategory::document:
        return QStringLiteral("doc-text");
    case FileCategory::code:
        return QStringLiteral("code");
    case FileCategory::archive:
        return QStringLiteral("archivebox");
    case FileCategory::application:
        return QStringLiteral("app");
    case FileCategory::system:
        return QStringLiteral("gearshape");
    case FileCategory::other:
        break;
    }
    return QStringLiteral("doc");
}

QColor LargestItemsModel::iconColor(const FileNode& node, bool dark)
{
    if (node.isDirectory())
        return kAccent;
    // The platform's standard named colours.
    switch (fileCategoryForName(node.name())) {
    case FileCategory::image:
        return dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);
    case FileCategory::video:
        return dark ? QColor(0xbf, 0x5a, 0xf2) : QColor(0xaf, 0x52, 0xde);
    case FileCategory::sound:
        return dark ? QColor(0xff, 0x37, 0x5f) : QColor(0xff, 0x2d, 0x55);
    case FileCategory::document:
        return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00);
    case FileCategory::code:
        return dark ? QColor(0x40, 0xc8, 0xe0) : QColor(0x30, 0xb0, 0xc7);
    case FileCategory::archive:
        return dark ? QColor(0xac, 0x8e, 0x68) : QColor(0xa2, 0x84, 0x5e);
    case FileCategory::application:
        return dark ? QColor(0x5e, 0x5c, 0xe6) : QColor(0x58, 0x56, 0xd6);
    case FileCategory::system:
        return dark ? QColor(0x98, 0x98, 0x9d) : QColor(0x8e, 0x8e, 0x93);
    case FileCategory::other:
        break;
    }
    return dark ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0, 0, 0, 0.5f);
}

QColor LargestItemsModel::kindColor(const FileNode& node, bool dark)
{
    if (node.isDirectory())
        return kAccent;
    const RgbColor rgb = TreemapColorPalette::colorForCategory(fileCategoryForName(node.name()), 0,
                                          dark ? ColorScheme::dark : ColorScheme::light);
    return QColor::fromRgbF(static_cast<float>(rgb.red), static_cast<float>(rgb.green), static_cast<float>(rgb.blue));
}

QString LargestItemsModel::folderText(const FileNode& node) const
{
    const FileNode* parent = node.parent();
    // A node without a parent shows the tree's root path.
    const QByteArray folder = QByteArray::fromStdString(parent ? parent->path() : node.tree().rootPath());
    return HomePath::abbreviate(folder, m_home);
}

QString LargestItemsModel::modifiedText(const FileNode& node) const
{
    const auto cached = m_dates.constFind(node.id());
    if (cached != m_dates.cend())
        return *cached;
    // Views ask for the same cell repeatedly; the pending set keeps that from starting a second
    // read of the same id.
    if (!m_datesPending.contains(node.id())) {
        m_datesPending.insert(node.id());
        QPointer<LargestItemsModel> self(const_cast<LargestItemsModel*>(this));
        m_datesRunner([self, id = node.id(), path = pathOf(node), tree = m_rowsTree] {
            QString text = readModified(path);
            postBack(self, [id, text = std::move(text)](LargestItemsModel& model) {
                // Both changes happen in one callback, so the id is never neither pending nor
                // cached in between for a later call.
                model.m_datesPending.remove(id);
                model.m_dates.insert(id, text);
                // Rows may have moved or been replaced during the read, so the whole range is
                // announced instead of a remembered row.
                if (model.rowCount() > 0)
                    emit model.dataChanged(model.index(0), model.index(model.rowCount() - 1), {ModifiedRole});
            });
        });
    }
    // Blank until the read is done; dataChanged then makes the view ask again and the cache
    // answers.
    return {};
}

int LargestItemsModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children, so a valid parent has zero rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant LargestItemsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The pointer is valid because m_rowsTree keeps the tree of the current rows alive.
    const FileNode& node = *m_rows[index.row()];
    switch (role) {
    case NameRole:
        return decoded(node.name());
    case FolderRole:
        return folderText(node);
    case SizeTextRole:
        return QString::fromStdString(ByteCountFormatter::fileStyle(node.size()));
    case TypeRole:
        return typeLabel(node);
    case KindRole:
        return kindLabel(node);
    case KindColorRole:
        return kindColor(node, m_dark);
    case IconRole:
        return iconName(node);
    case IconColorRole:
        return iconColor(node, m_dark);
    case ModifiedRole:
        return modifiedText(node);
    case IsDirectoryRole:
        return node.isDirectory();
    default:
        return {};
    }
}

QHash<int, QByteArray> LargestItemsModel::roleNames() const
{
    // QML delegates refer to the cells by these names, so renaming one breaks its bindings.
    return {{NameRole, "name"},         {FolderRole, "folder"},       {SizeTextRole, "sizeText"},
            {TypeRole, "typeLabel"},    {KindRole, "kindLabel"},      {KindColorRole, "kindColor"},
            {IconRole, "icon"},         {IconColorRole, "iconColor"}, {ModifiedRole, "modified"},
            {IsDirectoryRole, "isDirectory"}};
}

} // namespace vostrand
