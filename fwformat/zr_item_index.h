#pragma once

#include "zr_package_item.h"

#include <QByteArray>
#include <QVector>

// Finds the records of an ordered item list by their (type, name) key and
// by the table row they were read from, and keeps finding them while the
// list changes: records are added at either end and removed anywhere.
// Every operation takes O(log n) (amortised), so a model edited n times
// costs O(n log n), where a scan of the list per edit would cost O(n^2).
//
// The owner changes the index exactly as it changes the list. Each record
// holds a slot; slots keep the list's order, with free room at both ends,
// and a record's position is the number of slots in use before its own,
// counted by a Fenwick tree. An open-addressed table leads from a key to
// the first slot of that key, and the slots of one key are chained in list
// order. Nothing is allocated per record beyond its name bytes, so building
// the index over a large image costs little next to reading it.
class ZR_ITEM_INDEX
{
public:
    void clear();
    int size() const { return i32Used; }

    // A record added as the last or the first of the list; row: the table
    // row it was read from (below 65536), -1 for none.
    void append(const ZR_FILE_ITEM_KEY &key, int i32Row = -1);
    void prepend(const ZR_FILE_ITEM_KEY &key, int i32Row = -1);
    void removeAt(int i32Position);
    // The record at the position is now one of the same key from that row.
    void setRowAt(int i32Position, int i32Row);

    // The first record with the key; -1 when none.
    int firstOf(const ZR_FILE_ITEM_KEY &key) const;
    // Every record with the key, in list order.
    QVector<int> positionsOf(const ZR_FILE_ITEM_KEY &key) const;
    // The record read from that row; -1 when none is held.
    int positionOfRow(int i32Row) const;

private:
    struct Cell
    {
        QByteArray nameBytes;
        uint hash = 0;
        int row = -1;
        int previous = -1; // the slot of the same key before it in the list
        int next = -1;     // and after it
        int last = -1;     // on the first slot of a key: the last one
        quint8 type = 0;
        bool used = false;
    };

    static uint hashOf(quint8 u8Type, const QByteArray &qbaNameBytes);
    void take(int i32Slot, const ZR_FILE_ITEM_KEY &key, int i32Row, bool bFirst);
    // The bucket that leads to the first slot of the key; -1 when none.
    int findBucket(quint8 u8Type, const QByteArray &qbaNameBytes, uint u32Hash) const;
    void insertBucket(uint u32Hash, int i32Slot);
    static int bucketsFor(int i32Keys);
    void rehash(int i32Buckets);
    void setRowSlot(int i32Row, int i32Slot);
    // The slot of the record at the position, which must exist.
    int slotAt(int i32Position) const;
    int positionOf(int i32Slot) const;
    void count(int i32Slot, int i32Delta);
    // Packs the slots in use, with that much free room before and after.
    void relayout(int i32FrontRoom, int i32BackRoom);

    QVector<Cell> cells;
    QVector<int> tree;     // 1-based: tree[i] counts the slots in use in (i - lowbit(i), i]
    QVector<int> buckets;  // a power of two of them: a key's first slot, Empty or Deleted
    QVector<int> rowSlots; // slot + 1 of the record read from each row, 0 for none
    int i32Front = 0;      // slots before it are free
    int i32Back = 0;       // slots from it on are free
    int i32Used = 0;
    int i32Keys = 0;       // buckets in use
    int i32Deleted = 0;    // buckets left Deleted
};
