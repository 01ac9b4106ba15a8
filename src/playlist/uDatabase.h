// The playlist store: its entries live as text in the cells of a string grid that is at once the
// storage and the view; there is no other copy of the list. UI thread only.
#pragma once

#include "playlist/text_lines.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class TMain;
class TStringGrid;
struct LoadedM3U;
class QPainter;
class QRect;

struct TDBRec {
    QString FileName;
    int32_t Length = 0;
    QString Title;
    QString Tag; // "Skip" when tagged; any text counts as tagged
    // Which of the entry's lines were read as Latin-1 (bit 0 the info or CSV line, bit 1 the path
    // line), so that a save writes them back as they were.
    uint8_t Latin1Lines = 0;
};

class TDatabase {
public:
    // Grid columns. Column 6 is ours: the entry's Latin-1 bits; it moves with columns 1 to 5.
    enum Column {
        ColNumber = 0,
        ColTitle = 1,
        ColBlank = 2,
        ColLength = 3,
        ColFileName = 4,
        ColTag = 5,
        ColLatin1 = 6
    };
    static constexpr int kColumns = 7;
    static constexpr int kWindowRows = 15; // rows in view; the scroll rule keeps the cursor among them

    TDatabase(int32_t Left, int32_t Top, int32_t Width, int32_t Height, TMain* Parent);
    virtual ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    // ---- Store and view ----------------------------------------------------------------------
    int32_t SelectRow(int32_t index);
    int32_t GoToRow(int32_t index);
    void GetRecord(int32_t index, TDBRec& rec) const;
    int32_t Count() const { return FCount; }
    int32_t CurrentIndex() const { return FCurrentIndex; }
    bool IsEmpty() const { return FCount == 0; }
    bool Modified() const { return FModified; }
    void MarkModified();
    void MarkSaved();
    bool Append(const TDBRec& rec);
    void Clear();
    void FocusGrid();
    static bool IsPlayableFile(const QString& path);
    bool IsSkipped(int32_t row) const;

    // ---- Files --------------------------------------------------------------------------------
    int32_t LoadM3U(const QString& path);
    int32_t LoadCSV(const QString& path);
    bool SaveM3U(const QString& path);
    bool SaveCSV(const QString& path);
    // True when the last load or save has itself shown the user what went wrong.
    bool ErrorReported() const { return FErrorReported; }
    static bool SplitText(const QString& text, QChar delimiter, QStringList& fields);
    // `lengthOk` turns false when the info line's length is not a whole number; the record is then
    // empty and the load stops there. The title is cut from the info line in place, so a line held
    // nowhere else (moved in) is never copied, however long.
    TDBRec ParseM3UEntry(QString infoLine, const QString& pathLine, bool& lengthOk);

    // ---- Editing and navigation ---------------------------------------------------------------
    int32_t First(TDBRec& rec);
    int32_t Previous(TDBRec& rec);
    int32_t Next(TDBRec& rec);
    int32_t Last(TDBRec& rec);
    void NextWrapping(TDBRec& rec);
    bool CopyRow(int32_t index);
    int32_t CutRow(int32_t index);
    int32_t DeleteRow(int32_t index);
    int32_t PasteRow(int32_t index);
    void MoveRowUp(int32_t index);
    void MoveRowDown(int32_t index);
    void ToggleSkip(int32_t index);

    // ---- Grid events --------------------------------------------------------------------------
    void GridSelectCell(int col, int row, bool& allowed);
    void GridDrawCell(int col, int row, QPainter& painter, const QRect& rect);
    // The font in which a row's number fits `width` pixels: `font` itself when it fits (every
    // number under 1000 in the grid's font), else a smaller one, no smaller than kSmallestNumberPx.
    static QFont NumberFont(const QFont& font, const QString& number, int width);
    static constexpr int kSmallestNumberPx = 7;
    // How much of a cell's text a cell `width` pixels wide can show, at most.
    static qsizetype VisiblePrefixLength(const QString& text, int width);
    void GridKeyDown(int& key, Qt::KeyboardModifiers shift);
    void GridDblClick();
    void GridMouseUp(Qt::MouseButton button, int x, int y);

    TStringGrid* Grid() const { return FGrid; }

private:
    using RowCells = std::array<QString, kColumns - 1>; // columns 1..6

    static QString LengthText(int32_t length);
    void WriteEntry(int32_t row, const TDBRec& rec, const QString& lengthText);
    static QString Latin1Text(uint8_t bits);

    void SetupGrid();
    void SaveSwapRow(int32_t row);
    void RestoreSwapRow(int32_t row);
    void CopyRowDown(int32_t row);
    void CopyRowUp(int32_t row);
    void InsertRow(int32_t index);
    void RemoveRow(int32_t index);
    RowCells ReadCells(int32_t row) const;
    void WriteCells(int32_t row, const RowCells& cells);
    // Reads a playlist file into FLines; false, with the reason in `error`, when it cannot be read.
    bool ReadLines(const QString& path, QString& error);
    // The CSV record starting at line `i` of FLines, which is left at its last line; `latin1` when
    // any of its lines was read so. Lines before `joinFrom` start no record of many lines.
    QString CsvRecord(qsizetype& i, qsizetype& joinFrom, bool& latin1);
    // Puts one loaded entry in row FCount of a grid already grown for the whole load.
    void PlaceLoaded(const TDBRec& rec, const QString& lengthText);
    // ParseM3UEntry with the volume for paths without a drive given.
    TDBRec ParseM3UEntry(QString infoLine, const QString& pathLine, bool& lengthOk, const QString* volume);
    // Fills a row of an M3U list from its lines, when the grid first needs it.
    void FillLoadedRow(LoadedM3U& list, int row);
    // Cuts the grid to the entries placed, selects row 0 and marks the store saved.
    bool BeginLoad(const QString& path, QString& error);
    int32_t FinishLoad();
    // Writes FLines, with the lines `addRow` adds to it for each entry, to the path; marks the store
    // saved when that worked.
    bool WriteLines(const QString& path, const std::function<void(int32_t row)>& addRow);
    void ReportError(const QString& text);

    bool FModified = false;
    bool FErrorReported = false;
    bool FEmpty = true;
    int32_t FCurrentIndex = 0;
    int32_t FCount = 0;
    bool FClipValid = false;
    bool FDriveAsked = false;
    bool FDoubleClicked = false;
    RowCells FClip;
    RowCells FSwapRow;
    TStringGrid* FGrid;
    TextLines FLines;

    TMain* parent_;
};
