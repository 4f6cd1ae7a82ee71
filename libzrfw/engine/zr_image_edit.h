#pragma once

#include "zr_add_step.h"
#include "zr_error.h"
#include "zr_fw.h"

#include <QList>
#include <QString>
#include <QStringList>

// Names one item of an image: "--item TYPE:NAME" (TYPE as -type takes it,
// decimal or 0x) or "--index N" (the row that "list" shows).
struct ZR_ITEM_SELECTOR
{
    enum class Kind { Item, Index };
    Kind kind = Kind::Item;
    quint8 type = 0;
    QString name;
    int row = -1;
    QString text; // as given, for messages

    // False, with the reason in qsError, when the text is not a selector.
    static bool parse(Kind kind, const QString &qsText, ZR_ITEM_SELECTOR &out, QString &qsError);
    // "--item 100:app.bin", "--index 3"
    QString describe() const;
};

// Edits of an image read into a zr_fw: removals, replacements and additions,
// each checked before anything is written. Rows of "--index" are the rows of
// the image read, whatever was edited before; "--item" finds the item as
// the image stands after the edits before it.
class zr_image_edit : public zr_error
{
public:
    enum class Scrambling { Keep, Plain, Scrambled };

    explicit zr_image_edit(zr_fw &fw);

    // 0; -19 (with the selector named) when no such item is held; -1 for
    // the tail record or an item selected twice.
    int remove(const QList<ZR_ITEM_SELECTOR> &selectors);
    // 0; -19 no such item; -1 what the format cannot hold.
    // The data may lie in a file (ZR_ITEM_DATA): it is read only while the
    // image is written.
    int replace(const ZR_ITEM_SELECTOR &selector, const ZR_ITEM_DATA &data, Scrambling scrambling);
    // The add-file command's step; 0 or its codes (-19, -32) with a text.
    int add(const ZR_ADD_STEP &step);

    // Applies an edit file (the format is in the man page), "-" for
    // standard input. Every edit is checked before any data is read. Paths
    // in it are relative to its folder and must lie inside qsRoot (that
    // folder when empty), links resolved. 0, or the failing step's code
    // with a text naming the edit and the key.
    int applyEditFile(const QString &qsPath, const QString &qsRoot = QString());
    // The same for an edit document in memory: qsName names it in messages
    // (none when empty), its paths are relative to qsBase and must lie
    // inside qsRoot (qsBase when empty); bFromStandardInput says it was
    // read from there, which its data may not be then.
    int applyEdits(QByteArray text, const QString &qsName, const QString &qsBase, const QString &qsRoot,
                   bool bFromStandardInput = false);

    int removedCount() const { return i32Removed; }
    int replacedCount() const { return i32Replaced; }
    int addedCount() const { return i32Added; }

    // The largest item data the viewer holds in memory.
    static qint64 maxDataSize();
    // Reads a whole input: a file, or "-" for standard input; pipes and
    // FIFOs to their end. 0, or a code with the reason in qsReason.
    static int readData(const QString &qsPath, QByteArray &qbaData, QString &qsReason);

    // readData() that lets standard input serve once: a second read would
    // find it at its end and take 0 bytes as the data.
    int readInput(const QString &qsPath, QByteArray &qbaData, QString &qsReason);
    // Opens an input whose bytes become item data without reading them
    // (ZR_ADD_STEP::openData()); "-" for standard input, once. A stream is
    // copied beside the output set with setOutput() (or in the system's
    // temporary folder). 0, or a code with the reason in qsReason.
    int openInput(const QString &qsPath, ZR_ITEM_DATA &data, QString &qsReason);
    void setOutput(const QString &qsPath) { qsOutput = qsPath; }

private:
    zr_fw::ItemPlace find(const ZR_ITEM_SELECTOR &selector);

    zr_fw &fw;
    int i32Removed = 0;
    int i32Replaced = 0;
    int i32Added = 0;
    bool bStandardInputRead = false;
    QString qsOutput;
};
