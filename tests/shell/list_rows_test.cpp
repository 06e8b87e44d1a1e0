// How a window's list catches up with the table: what each kind of change leaves stale, and that
// the list's rows change only when the window adopts them.
#include "shell/list_rows.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace qorvex {
namespace {

using Kind = ListCatchUp::Kind;

std::vector<RowId> IdsOf(const ListRows& rows) {
  std::vector<RowId> ids;
  for (int r = 0; r < rows.Count(); ++r)
    ids.push_back(rows.IdAt(r));
  return ids;
}

// A table of four companies that the list has caught up with.
class ListRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"a", "b", "c", "d"})
      ids_.push_back(table_.AppendCompany(key, key));
    ListCatchUp first = rows_.TakeCatchUp();
    ASSERT_EQ(first.kind, Kind::Appended);
    EXPECT_EQ(first.oldCount, 0);
    EXPECT_EQ(first.newCount, 4);
    EXPECT_GT(first.first, first.last);  // no row the list had changed
    EXPECT_EQ(rows_.Count(), 0);         // not before the window adopts them
    rows_.Adopt(first);
    ASSERT_EQ(IdsOf(rows_), ids_);
  }

  ResultTable table_;
  ListRows rows_{table_};
  std::vector<RowId> ids_;
};

TEST(ListCatchUpTest, WhatEachChangeLeavesStale) {
  const struct {
    const char* name;
    void (*change)(ResultTable&);
    Kind kind;
    int first, last, newCount;
  } cases[] = {
      {"nothing", [](ResultTable&) {}, Kind::None, 0, -1, 4},
      {"a cell", [](ResultTable& t) { t.SetCell(2, kColumnPhone, "1"); }, Kind::Cells, 2, 2, 4},
      {"cells of two rows",
       [](ResultTable& t) {
         t.SetCell(3, kColumnFax, "1");
         t.SetCell(1, kColumnFax, "1");
       },
       Kind::Cells, 1, 3, 4},
      {"an append", [](ResultTable& t) { t.AppendCompany("e", "e"); }, Kind::Appended, 0, -1, 5},
      {"an append and a cell before it",
       [](ResultTable& t) {
         t.AppendCompany("e", "e");
         t.SetCell(1, kColumnQQ, "1");
       },
       Kind::Appended, 1, 3, 5},
      {"details cleared", [](ResultTable& t) { t.ClearDetails(); }, Kind::Cells, 0, 3, 4},
      {"a row deleted", [](ResultTable& t) { t.DeleteRow(1); }, Kind::Reset, 0, 2, 3},
      {"blank keys compacted away",
       [](ResultTable& t) {
         t.SetCell(0, kColumnId, "");
         t.SetCell(2, kColumnId, "");
         t.CompactTable();
       },
       Kind::Reset, 0, 1, 2},
      {"all deleted, one appended",
       [](ResultTable& t) {
         t.DeleteAllRows();
         t.AppendCompany("f", "f");
       },
       Kind::Reset, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResultTable table;
    ListRows rows(table);
    for (const char* key : {"a", "b", "c", "d"})
      table.SetCellById(table.AppendCompany(key, key), kColumnContact, key);
    ListCatchUp start = rows.TakeCatchUp();
    rows.Adopt(start);

    c.change(table);
    ListCatchUp catchUp = rows.TakeCatchUp();
    EXPECT_EQ(catchUp.kind, c.kind);
    EXPECT_EQ(catchUp.oldCount, 4);
    EXPECT_EQ(catchUp.newCount, c.newCount);
    if (c.first <= c.last) {
      EXPECT_EQ(catchUp.first, c.first);
      EXPECT_EQ(catchUp.last, c.last);
    } else {
      EXPECT_GT(catchUp.first, catchUp.last);
    }
    rows.Adopt(catchUp);
    // After adopting, the list shows exactly the table's rows, in its order.
    ASSERT_EQ(rows.Count(), table.RowCount());
    for (int r = 0; r < rows.Count(); ++r)
      EXPECT_EQ(rows.IdAt(r), table.IdAt(r));
    EXPECT_EQ(rows.TakeCatchUp().kind, Kind::None);
  }
}

TEST_F(ListRowsTest, RowsAreFoundByIdAfterOthersGo) {
  table_.DeleteRow(0);
  table_.DeleteRow(1);  // "c", now at index 1
  ListCatchUp catchUp = rows_.TakeCatchUp();
  ASSERT_EQ(catchUp.kind, Kind::Reset);
  EXPECT_EQ(rows_.RowOf(ids_[3]), 3);  // still the old rows until adopted
  rows_.Adopt(catchUp);
  EXPECT_EQ(IdsOf(rows_), (std::vector<RowId>{ids_[1], ids_[3]}));
  EXPECT_EQ(rows_.RowOf(ids_[3]), 1);
  EXPECT_EQ(rows_.RowOf(ids_[0]), -1);
  EXPECT_EQ(rows_.RowOf(ids_[2]), -1);
  EXPECT_EQ(rows_.RowOf(0), -1);
  EXPECT_EQ(rows_.IdAt(-1), 0u);
  EXPECT_EQ(rows_.IdAt(2), 0u);
}

// Holds the table's lock inside a writer's change until the test lets it go, as a worker that the
// processor set aside in the middle of a write would.
class HeldWriter : public TableListener {
 public:
  void RowAppended(RowId, const RowCells&) override {}
  void CellsWritten(RowId, int, const Text*, int) override {
    inside_.set_value();
    release_.get_future().wait();
  }
  void RowRemoved(RowId) override {}
  void AllRowsRemoved() override {}
  void DetailsCleared() override {}

  std::future<void> Inside() { return inside_.get_future(); }
  void Release() { release_.set_value(); }

 private:
  std::promise<void> inside_;
  std::promise<void> release_;
};

TEST_F(ListRowsTest, TheWindowNeverWaitsBehindAWriterAndCatchesUpAfterwards) {
  HeldWriter writer;
  std::future<void> inside = writer.Inside();
  table_.SetListener(&writer);
  std::thread worker([&] { table_.SetCellById(ids_[2], 4, "13800000000"); });
  inside.wait();

  ListCatchUp busy = rows_.TakeCatchUp();
  EXPECT_TRUE(busy.tableBusy);
  EXPECT_EQ(busy.kind, Kind::None);
  EXPECT_FALSE(rows_.TryReadRows(0, 3).has_value());

  writer.Release();
  worker.join();
  table_.SetListener(nullptr);

  // Nothing was lost while the table was busy: the write is the next catch-up.
  ListCatchUp later = rows_.TakeCatchUp();
  EXPECT_FALSE(later.tableBusy);
  ASSERT_EQ(later.kind, Kind::Cells);
  EXPECT_EQ(later.first, 2);
  EXPECT_EQ(later.last, 2);
  rows_.Adopt(later);
  const auto cells = rows_.TryReadRows(1, 2);
  ASSERT_TRUE(cells.has_value());
  ASSERT_EQ(cells->size(), 2u);
  EXPECT_EQ((*cells)[0][2], "b");
  EXPECT_EQ((*cells)[1][4], "13800000000");
}

TEST_F(ListRowsTest, ReadsFindRowsByIdUntilTheListAdoptsTheirRemoval) {
  table_.DeleteRow(1);  // "b"
  // Not yet caught up: the list still shows four rows; the one that went reads empty and the
  // rows after it are their own, not shifted up by one.
  const auto cells = rows_.TryReadRows(-5, 10);  // clamped to the list
  ASSERT_TRUE(cells.has_value());
  ASSERT_EQ(cells->size(), 4u);
  EXPECT_EQ((*cells)[0][2], "a");
  EXPECT_EQ((*cells)[1][2], "");
  EXPECT_EQ((*cells)[2][2], "c");
  EXPECT_EQ((*cells)[3][2], "d");
  EXPECT_TRUE(rows_.TryReadRows(3, 2)->empty());
}

}  // namespace
}  // namespace qorvex
