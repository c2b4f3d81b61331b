/*
 * ConnectionListModel keeps the list as rows of GBK cell texts, each row with one integer value,
 * plus the column titles, and serves them to Qt as a flat table. ConnectionListView is a
 * QTableView that owns one such model and passes header clicks and right-clicks to the caller's
 * callbacks. Cells keep their bytes as given. They become UTF-8 display text only when a view
 * first asks for one, and that text is cached until SetText replaces the bytes. Sort reorders
 * whole rows by their values through the caller's comparison, and selection follows the rows it
 * moves.
 */
#include "platform/qt/connection_list.h"

#include <QHeaderView>
#include <QMouseEvent>

#include <algorithm>
#include <numeric>

#include "platform/qt/to_qt.h"
#include "platform/text.h"
#include "platform/visible_text.h"

namespace ostrand::qt {

namespace {

// A static, so Text can return a reference even for a cell that does not exist, with no temporary
// left dangling.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

}  // namespace

// Titles past ui::kColumnCount are dropped, since HasCell admits no further column. The begin/end
// pair lets attached views add the header section.
void ConnectionListModel::AppendColumn(const std::string& title) {
  const int at = static_cast<int>(titles_.size());
  if (at >= ui::kColumnCount)
    return;
  beginInsertColumns(QModelIndex(), at, at);
  titles_.push_back(ToQt(title));
  endInsertColumns();
}

// A reset rather than a row removal: views drop selection and persistent indexes in one step.
// Titles stay.
void ConnectionListModel::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// Returns the new row's index, so 0 on an empty model. Column 0 is filled inside the insert
// bracket, so views first see the row with its text.
int ConnectionListModel::Append(const std::string& column0Text) {
  const int at = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), at, at);
  rows_.emplace_back();
  rows_.back().cells[0].gbk = column0Text;
  endInsertRows();
  return at;
}

bool ConnectionListModel::HasCell(int row, int column) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) && column >= 0 &&
         column < ui::kColumnCount;
}

// Clearing converted and shown makes data() convert the new bytes on the next paint. dataChanged
// repaints only this cell.
void ConnectionListModel::SetText(int row, int column, const std::string& text) {
  if (!HasCell(row, column))
    return;
  Cell& cell = rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
  cell.gbk = text;
  cell.converted = false;
  cell.shown.clear();
  const QModelIndex at = index(row, column);
  emit dataChanged(at, at, {Qt::DisplayRole});
}

const std::string& ConnectionListModel::Text(int row, int column) const {
  if (!HasCell(row, column))
    return EmptyText();
  return rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)].gbk;
}

// The value is the row's key for Sort and is never shown, so no signal is sent. Out-of-range rows
// are ignored, and Value gives 0 for them.
void ConnectionListModel::SetValue(int row, std::intptr_t value) {
  if (row >= 0 && row < static_cast<int>(rows_.size()))
    rows_[static_cast<std::size_t>(row)].value = value;
}

std::intptr_t ConnectionListModel::Value(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size()))
    return 0;
  return rows_[static_cast<std::size_t>(row)].value;
}

void ConnectionListModel::Sort(ui::RowCompare compare) {
  if (compare == nullptr)
    return;
  std::vector<std::size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A merge sort stays in bounds even if the callback is not a strict weak
  // order; it also keeps rows that compare equal in their present order.
  // The order is found before views are told of a change, so a callback that
  // throws leaves the rows and the views as they were.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // compare's result below 0 puts row a before row b; the third argument is always 0.
    return compare(rows_[a].value, rows_[b].value, 0) < 0;
  });
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  // Maps old row to new row. For example, order {2,0,1} makes the rows old 2, old 0, old 1, with
  // newRowOf[2]=0, newRowOf[0]=1 and newRowOf[1]=2.
  std::vector<int> newRowOf(rows_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(rows_[order[i]]));
    newRowOf[order[i]] = static_cast<int>(i);
  }
  rows_ = std::move(sorted);

  // Persistent indexes, such as the selection and the current item, move with their rows and keep
  // their column, so a selected connection stays selected after sorting.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& old : before) {
    const int oldRow = old.row();
    after.push_back(oldRow >= 0 && oldRow < static_cast<int>(newRowOf.size())
                        ? index(newRowOf[static_cast<std::size_t>(oldRow)], old.column())
                        : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Flat table: any valid parent has no children.
int ConnectionListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ConnectionListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant ConnectionListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !HasCell(index.row(), index.column()))
    return {};
  const Cell& cell =
      rows_[static_cast<std::size_t>(index.row())].cells[static_cast<std::size_t>(index.column())];
  // The cache is filled from a const method, at most once per text that SetText gives.
  if (!cell.converted) {
    // Process names and locations come from outside: their control and
    // bidirectional characters are shown as escapes, or a name could read
    // backwards. The cell keeps its bytes for sorting and ending processes.
    cell.shown = QString::fromStdString(MakeVisible(GbkToUtf8(cell.gbk), TextForm::kUtf8));
    cell.converted = true;
  }
  return cell.shown;
}

// Only the horizontal titles are given; the vertical header is hidden.
QVariant ConnectionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(titles_.size()))
    return {};
  return titles_[static_cast<std::size_t>(section)];
}

// Selectable but never editable.
Qt::ItemFlags ConnectionListModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

ConnectionListView::ConnectionListView(QWidget* parent) : QTableView(parent), model_(this) {
  setModel(&model_);
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Qt's own sorting stays off: a header click goes to onHeaderClicked, and reordering goes
  // through Sort with the caller's comparison.
  setSortingEnabled(false);
  setWordWrap(false);
  setTabKeyNavigation(false);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  header->setHighlightSections(false);
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    if (onHeaderClicked)
      onHeaderClicked(column);
  });

  // Rows of one line each, as a report list shows them; a fixed height also
  // keeps large refreshes from measuring every row.
  QHeaderView* rowHeader = verticalHeader();
  rowHeader->hide();
  rowHeader->setSectionResizeMode(QHeaderView::Fixed);
  rowHeader->setMinimumSectionSize(1);
  // The four extra pixels pad the line. changeEvent repeats this when the font changes.
  rowHeader->setDefaultSectionSize(fontMetrics().height() + 4);

  // Black text on white, whatever the style's colours.
  QPalette colours = palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, Qt::white);
    colours.setColor(group, QPalette::Text, Qt::black);
  }
  setPalette(colours);
}

void ConnectionListView::InsertColumn(const std::string& title, int width) {
  model_.AppendColumn(title);
  // The width, in pixels, goes to the last section, which is the one just appended.
  horizontalHeader()->resizeSection(model_.columnCount() - 1, width);
}

void ConnectionListView::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange)
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

bool ConnectionListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    // A press beside every row leaves no row selected, as in a report list.
    const auto* press = static_cast<QMouseEvent*>(event);
    if (!indexAt(press->position().toPoint()).isValid())
      clearSelection();
  }
  // The right-click callback runs after the base handling, so a press on a row has already
  // selected it when the callback asks which row is selected.
  const bool handled = QTableView::viewportEvent(event);
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton && onRightClick)
    onRightClick();
  return handled;
}

}  // namespace ostrand::qt
