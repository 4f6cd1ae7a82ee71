#include "zr_item_index.h"

#include <QHash>

#include <utility>

namespace {

// Free slots made at an end that ran out, at the least; otherwise as many
// as are in use, so the room doubles with the list.
constexpr int MinimumRoom = 16;
constexpr int MinimumBuckets = 16;
constexpr int Empty = -1;
constexpr int Deleted = -2;

} // namespace

void ZR_ITEM_INDEX::clear()
{
    cells.clear();
    tree.clear();
    buckets.clear();
    rowSlots.clear();
    i32Front = 0;
    i32Back = 0;
    i32Used = 0;
    i32Keys = 0;
    i32Deleted = 0;
}

uint ZR_ITEM_INDEX::hashOf(quint8 u8Type, const QByteArray &qbaNameBytes)
{
    // Seeded per process, so names made to collide cannot slow the probes.
    return qHash(qbaNameBytes, uint(qGlobalQHashSeed())) ^ (uint(u8Type) * 0x9E3779B1u);
}

void ZR_ITEM_INDEX::append(const ZR_FILE_ITEM_KEY &key, int i32Row)
{
    if (i32Back == cells.size())
        relayout(i32Front, qMax(MinimumRoom, i32Used));
    take(i32Back++, key, i32Row, false);
}

void ZR_ITEM_INDEX::prepend(const ZR_FILE_ITEM_KEY &key, int i32Row)
{
    if (i32Front == 0)
        relayout(qMax(MinimumRoom, i32Used), cells.size() - i32Back);
    take(--i32Front, key, i32Row, true);
}

void ZR_ITEM_INDEX::take(int i32Slot, const ZR_FILE_ITEM_KEY &key, int i32Row, bool bFirst)
{
    Cell &cell = cells[i32Slot];
    cell.nameBytes = key.nameBytes;
    cell.type = key.type;
    cell.hash = hashOf(key.type, key.nameBytes);
    cell.row = i32Row;
    cell.used = true;
    count(i32Slot, 1);
    ++i32Used;
    if (i32Row >= 0)
        setRowSlot(i32Row, i32Slot);

    const int bucket = findBucket(cell.type, cell.nameBytes, cell.hash);
    if (bucket < 0) {
        cell.last = i32Slot;
        insertBucket(cell.hash, i32Slot);
        return;
    }
    // The slot is below or above every slot in use, so it becomes the
    // first or the last of its key.
    const int first = buckets.at(bucket);
    if (bFirst) {
        cell.next = first;
        cell.last = cells.at(first).last;
        cells[first].previous = i32Slot;
        cells[first].last = -1;
        buckets[bucket] = i32Slot;
    } else {
        const int last = cells.at(first).last;
        cells[last].next = i32Slot;
        cell.previous = last;
        cells[first].last = i32Slot;
    }
}

void ZR_ITEM_INDEX::removeAt(int i32Position)
{
    const int slot = slotAt(i32Position);
    Cell &cell = cells[slot];
    if (cell.previous >= 0) {
        cells[cell.previous].next = cell.next;
        if (cell.next >= 0) {
            cells[cell.next].previous = cell.previous;
        } else {
            const int bucket = findBucket(cell.type, cell.nameBytes, cell.hash);
            cells[buckets.at(bucket)].last = cell.previous;
        }
    } else {
        const int bucket = findBucket(cell.type, cell.nameBytes, cell.hash);
        if (cell.next >= 0) {
            Cell &next = cells[cell.next];
            next.previous = -1;
            next.last = cell.last;
            buckets[bucket] = cell.next;
        } else {
            buckets[bucket] = Deleted;
            --i32Keys;
            ++i32Deleted;
            // Deleted buckets lengthen every probe that passes them: a
            // quarter of the table deleted, and it is laid out anew.
            if (i32Deleted * 4 > buckets.size())
                rehash(bucketsFor(i32Keys));
        }
    }
    if (cell.row >= 0)
        rowSlots[cell.row] = 0;
    cell = Cell();
    count(slot, -1);
    --i32Used;
    if (i32Used == 0)
        clear();
}

void ZR_ITEM_INDEX::setRowAt(int i32Position, int i32Row)
{
    const int slot = slotAt(i32Position);
    Cell &cell = cells[slot];
    if (cell.row >= 0)
        rowSlots[cell.row] = 0;
    cell.row = i32Row;
    if (i32Row >= 0)
        setRowSlot(i32Row, slot);
}

void ZR_ITEM_INDEX::setRowSlot(int i32Row, int i32Slot)
{
    if (i32Row >= rowSlots.size())
        rowSlots.resize(i32Row + 1); // new entries 0: no record
    rowSlots[i32Row] = i32Slot + 1;
}

int ZR_ITEM_INDEX::firstOf(const ZR_FILE_ITEM_KEY &key) const
{
    const int bucket = findBucket(key.type, key.nameBytes, hashOf(key.type, key.nameBytes));
    return bucket < 0 ? -1 : positionOf(buckets.at(bucket));
}

QVector<int> ZR_ITEM_INDEX::positionsOf(const ZR_FILE_ITEM_KEY &key) const
{
    QVector<int> positions;
    const int bucket = findBucket(key.type, key.nameBytes, hashOf(key.type, key.nameBytes));
    if (bucket < 0)
        return positions;
    for (int slot = buckets.at(bucket); slot >= 0; slot = cells.at(slot).next)
        positions.append(positionOf(slot));
    return positions;
}

int ZR_ITEM_INDEX::positionOfRow(int i32Row) const
{
    if (i32Row < 0 || i32Row >= rowSlots.size() || rowSlots.at(i32Row) == 0)
        return -1;
    return positionOf(rowSlots.at(i32Row) - 1);
}

int ZR_ITEM_INDEX::findBucket(quint8 u8Type, const QByteArray &qbaNameBytes, uint u32Hash) const
{
    if (buckets.isEmpty())
        return -1;
    // Linear probing; an Empty bucket ends the run, and one always exists.
    const uint mask = uint(buckets.size() - 1);
    for (uint at = u32Hash & mask;; at = (at + 1) & mask) {
        const int slot = buckets.at(int(at));
        if (slot == Empty)
            return -1;
        if (slot >= 0) {
            const Cell &cell = cells.at(slot);
            if (cell.hash == u32Hash && cell.type == u8Type && cell.nameBytes == qbaNameBytes)
                return int(at);
        }
    }
}

void ZR_ITEM_INDEX::insertBucket(uint u32Hash, int i32Slot)
{
    // At most three quarters in use or Deleted, so probes stay short.
    if (qint64(i32Keys + i32Deleted + 1) * 4 > qint64(buckets.size()) * 3)
        rehash(bucketsFor(i32Keys + 1));
    const uint mask = uint(buckets.size() - 1);
    uint at = u32Hash & mask;
    while (buckets.at(int(at)) >= 0)
        at = (at + 1) & mask;
    if (buckets.at(int(at)) == Deleted)
        --i32Deleted;
    buckets[int(at)] = i32Slot;
    ++i32Keys;
}

int ZR_ITEM_INDEX::bucketsFor(int i32Keys)
{
    // At most three eighths in use after a rehash.
    int size = MinimumBuckets;
    while (qint64(size) * 3 < qint64(i32Keys) * 8)
        size *= 2;
    return size;
}

void ZR_ITEM_INDEX::rehash(int i32Buckets)
{
    const QVector<int> old = std::exchange(buckets, QVector<int>(i32Buckets, Empty));
    i32Keys = 0;
    i32Deleted = 0;
    const uint mask = uint(i32Buckets - 1);
    for (const int slot : old) {
        if (slot < 0)
            continue;
        uint at = cells.at(slot).hash & mask;
        while (buckets.at(int(at)) != Empty)
            at = (at + 1) & mask;
        buckets[int(at)] = slot;
        ++i32Keys;
    }
}

int ZR_ITEM_INDEX::slotAt(int i32Position) const
{
    // The lowest slot with position + 1 slots in use up to it, found by
    // descending the tree from its largest power of two.
    const int n = cells.size();
    int step = 1;
    while (step * 2 <= n)
        step *= 2;
    int at = 0;
    int remaining = i32Position + 1;
    for (; step > 0; step /= 2) {
        if (at + step <= n && tree.at(at + step) < remaining) {
            at += step;
            remaining -= tree.at(at);
        }
    }
    return at; // tree index at + 1
}

int ZR_ITEM_INDEX::positionOf(int i32Slot) const
{
    int inUse = 0;
    for (int i = i32Slot + 1; i > 0; i -= i & -i)
        inUse += tree.at(i);
    return inUse - 1;
}

void ZR_ITEM_INDEX::count(int i32Slot, int i32Delta)
{
    const int n = cells.size();
    for (int i = i32Slot + 1; i <= n; i += i & -i)
        tree[i] += i32Delta;
}

void ZR_ITEM_INDEX::relayout(int i32FrontRoom, int i32BackRoom)
{
    // Slots are numbered anew; the chains, the buckets and the rows follow
    // through a map from old to new numbers, without hashing anything again.
    QVector<int> renumbered(cells.size(), -1);
    QVector<Cell> packed(i32FrontRoom + i32Used + i32BackRoom);
    int at = i32FrontRoom;
    for (int slot = i32Front; slot < i32Back; ++slot) {
        if (!cells.at(slot).used)
            continue;
        renumbered[slot] = at;
        packed[at++] = std::move(cells[slot]);
    }
    auto map = [&renumbered](int &slot) {
        if (slot >= 0)
            slot = renumbered.at(slot);
    };
    for (int slot = i32FrontRoom; slot < at; ++slot) {
        Cell &cell = packed[slot];
        map(cell.previous);
        map(cell.next);
        map(cell.last);
    }
    for (int &slot : buckets)
        map(slot);
    for (int &slot : rowSlots) {
        if (slot > 0)
            slot = renumbered.at(slot - 1) + 1;
    }
    cells.swap(packed);
    i32Front = i32FrontRoom;
    i32Back = at;

    // The tree, built in linear time.
    const int n = cells.size();
    tree = QVector<int>(n + 1, 0);
    for (int slot = i32Front; slot < i32Back; ++slot)
        tree[slot + 1] = 1;
    for (int i = 1; i <= n; ++i) {
        const int parent = i + (i & -i);
        if (parent <= n)
            tree[parent] += tree.at(i);
    }
}
